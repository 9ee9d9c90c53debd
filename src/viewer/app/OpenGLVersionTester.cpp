/*
 * Asks the desktop driver for its OpenGL version through a short-lived context and logs an error
 * for each step that fails. desktopGLVersion creates the context, makes it current on an offscreen
 * surface and hands the GL_VERSION text to parseGLVersion; testDesktopGLVersion turns the result
 * into a yes or no.
 */
#include "app/OpenGLVersionTester.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "app/StartupTrace.h"
#include "logging/LogSources.h"
#include "logging/LogWindow.h"

namespace {
void report(const QString& message) {
    LogWindow::log(LumenViewer::Error, logSourceOpenGL,
                   QStringLiteral("OpenGLVersionTester::testDesktopGLVersion"), message);
}
}  // namespace

std::optional<GLVersion> OpenGLVersionTester::desktopGLVersion() {
    QOpenGLContext context;
    if (!context.create()) {
        report(QStringLiteral("Failed to create an OpenGL context"));
        return std::nullopt;
    }
    QOffscreenSurface surface;
    // A context can be made current only on a surface of a compatible format, so the surface takes
    // the format the context really got.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        report(QStringLiteral("Failed to make the OpenGL context current"));
        return std::nullopt;
    }
    // glGetString needs a current context, so the text is read and parsed before doneCurrent.
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_VERSION));
    const std::optional<GLVersion> version = parseGLVersion(text);
    context.doneCurrent();
    if (!version) {
        report(QStringLiteral("OpenGL 1.x entry points not found"));
        return std::nullopt;
    }
    informationTrace(
        QStringLiteral("Detected OpenGL version %1.%2").arg(version->major).arg(version->minor),
        logSourceOpenGL);
    // A 1.x version is logged as an error but still returned, so the caller has to compare major
    // itself.
    if (version->major < 2) {
        report(QStringLiteral("Found insufficient OpenGL version 1.x."));
        report(QStringLiteral("OpenGL 2.0 entry points not found"));
    } else {
        informationTrace(QStringLiteral("OpenGL 2.0 entry points available"), logSourceOpenGL);
    }
    return version;
}

bool OpenGLVersionTester::testDesktopGLVersion() {
    const std::optional<GLVersion> version = desktopGLVersion();
    return version && version->major >= 2;
}
