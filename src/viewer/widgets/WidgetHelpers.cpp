/*
 * Supplies icons, a cached setting, exception printing and spin box measuring to the widgets. For
 * warnings, warnCaughtException throws the current exception again to learn its type and hands it
 * to the matching stream operator, which writes the text.
 */
#include "widgets/WidgetHelpers.h"

#include <QFontMetrics>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <array>
#include <utility>

void ensureWidgetResources() {
    // A static library's resources register only when asked for by name.
    static const bool done = [] {
        // The macro declares a function of the resource code, so it has to be used outside any
        // namespace.
        Q_INIT_RESOURCE(LumenQtWidgets);
        return true;
    }();
    (void)done;
}

QPixmap loadIconPixmap(int iconType, int width, int height) {
    ensureWidgetResources();
    static const std::array<std::pair<int, const char*>, 8> table{{
        {0, ""},
        {2, ":/lumenqtwidgets/Resources/info.png"},
        {3, ":/lumenqtwidgets/Resources/info.png"},
        {4, ":/lumenqtwidgets/Resources/exclamation.png"},
        {5, ":/lumenqtwidgets/Resources/error.png"},
        {7, ":/lumenqtwidgets/Resources/info32.png"},
        {8, ":/lumenqtwidgets/Resources/exclamation32.png"},
        {6, ""},
    }};
    for (const auto& [type, path] : table) {
        if (type != iconType) continue;
        QPixmap pixmap;
        // An empty path or an image that fails to load gives a null pixmap, the same answer as an
        // unlisted type.
        if (*path == '\0' || !pixmap.load(QString::fromLatin1(path))) return {};
        // Both sizes must be at least 1 for scaling: 16 by 0 returns the image unscaled, while 16
        // by 24 stretches it to exactly that size.
        if (width < 1 || height < 1) return pixmap;
        return pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return {};
}

bool isNodeDebugEnabled() {
    // QSettings() relies on the organization and application names, so these must be set before
    // the first call, whose answer is kept.
    static const bool enabled =
        QSettings().value(QStringLiteral("EnableNodeDebug"), false).toBool();
    return enabled;
}

QDebug operator<<(QDebug debug, const GenICam::GenericException& e) {
    // Restores the caller's quoting and spacing on return, since copies of a QDebug share one
    // stream.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << "Exception occurred:\n"
                              << QString::fromUtf8(e.GetDescription()) << "\n"
                              << QString::fromUtf8(e.GetSourceFileName()) << ":"
                              << e.GetSourceLine() << "\n";
    return debug;
}

QDebug operator<<(QDebug debug, const std::exception& e) {
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << "Exception occurred:\n" << QString::fromUtf8(e.what()) << "\n";
    return debug;
}

void warnCaughtException(const char* function) {
    try {
        // Rethrows the exception being handled; with none active, this would end the program
        // through std::terminate.
        throw;
    } catch (const GenICam::GenericException& e) {
        // This handler stands before the one for std::exception so that the source file and line
        // are printed too.
        qWarning().noquote().nospace() << function << ": " << e;
    } catch (const std::exception& e) {
        qWarning().noquote().nospace() << function << ": " << e;
    } catch (...) {
        qWarning("%s: Unspecified exception occurred.", function);
    }
}

int twelveDigitSpinBoxWidth(const QWidget* holder, QAbstractSpinBox* spinBox) {
    QStyleOptionSpinBox option;
    option.initFrom(spinBox);
    const QFontMetrics metrics(spinBox->font());
    const QSize contents(metrics.horizontalAdvance(QStringLiteral("999999999999")),
                         metrics.height());
    // The style adds its frame and buttons to the bare text size, so the result differs between
    // styles.
    return holder->style()
        ->sizeFromContents(QStyle::CT_SpinBox, &option, contents, spinBox)
        .width();
}

QString gcText(const GenICam::gcstring& text) {
    return QString::fromUtf8(text.c_str());
}
