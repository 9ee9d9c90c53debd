/*
 * Settles the renderer from plain values. A request for software wins over any probe result, a
 * probed major version of 2 or more gives Desktop, and the rest gives Unusable. parseGLVersion
 * supplies the version from the driver's text.
 */
#include "app/RendererChoice.h"

#include "app/ApplicationInfo.h"

bool softwareRendererRequested(const QStringList& argumentsAfterProgram,
                               const QString& libglAlwaysSoftware) {
    for (const QString& argument : argumentsAfterProgram) {
        if (argument.compare(ApplicationInfo::softwareRendererSwitch, Qt::CaseInsensitive) == 0)
            return true;
    }
    const QString value = libglAlwaysSoftware.trimmed().toLower();
    return value == QLatin1String("1") || value == QLatin1String("true") ||
           value == QLatin1String("yes") || value == QLatin1String("y");
}

RendererChoice decideRenderer(const QStringList& argumentsAfterProgram,
                              const QString& libglAlwaysSoftware,
                              const std::optional<GLVersion>& probed) {
    if (softwareRendererRequested(argumentsAfterProgram, libglAlwaysSoftware))
        return RendererChoice::Software;
    if (probed && probed->major >= 2) return RendererChoice::Desktop;
    return RendererChoice::Unusable;
}

std::optional<GLVersion> parseGLVersion(const char* versionText) {
    if (!versionText) return std::nullopt;
    // The vendor text may hold dots too, so it is cut off first: "4.6.0 Vendor 1.2" becomes
    // "4.6.0", giving major 4 and minor 6.
    const QString text = QString::fromLatin1(versionText).section(QLatin1Char(' '), 0, 0);
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    bool majorOk = false;
    const int major = text.left(dot).toInt(&majorOk);
    if (!majorOk) return std::nullopt;
    bool minorOk = false;
    const int minor = text.mid(dot + 1).section(QLatin1Char('.'), 0, 0).toInt(&minorOk);
    // A minor part that is no number counts as 0, so "3.x" gives 3.0.
    return GLVersion{major, minorOk ? minor : 0};
}
