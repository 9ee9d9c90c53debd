/*
 * Supplies main with the pieces it needs around the event loop: the icon resources, the palette,
 * the error report and the OpenGL message text. Each function stands alone except for the shared
 * main window pointer, which cleanupApplication clears through setMainWindow. Resources are
 * registered before the icons are used and unregistered once at the end.
 */
#include "app/ApplicationStartup.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

#include "app/ApplicationInfo.h"
#include "app/DataSerializer.h"

// Q_INIT_RESOURCE declares a function of its own, so it must be used outside a namespace; this
// wrapper and its twin keep it at global scope.
static void registerResources() {
    Q_INIT_RESOURCE(presentationlayer);
}
static void unregisterResources() {
    Q_CLEANUP_RESOURCE(presentationlayer);
}

bool initApplicationResources() {
    registerResources();
    return true;
}

void cleanupApplication() {
    unregisterResources();
    setMainWindow(nullptr);
}

QPalette viewerPalette() {
    QPalette palette;
    const QColor window(53, 53, 53);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(15, 15, 15));
    palette.setColor(QPalette::AlternateBase, window);
    // Tool tips: light text on a tone darker than the windows, so they stand out from what
    // they cover and read well.
    palette.setColor(QPalette::ToolTipBase, QColor(28, 28, 28));
    palette.setColor(QPalette::ToolTipText, QColor(235, 235, 235));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::red);
    // lighter(150) scales the HSV value by 1.5: 197 becomes about 295, over the limit of 255, and
    // Qt takes the excess off the saturation. The result is pale enough for black text.
    palette.setColor(QPalette::Highlight, QColor(142, 45, 197).lighter(150));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    // The calls without a group set all colour groups, Disabled included, so these three must
    // follow them or their gray would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, Qt::darkGray);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::darkGray);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::darkGray);
    return palette;
}

void showStartupError(const QString& message) {
    // Printed before the box, which blocks until it is answered. The fixed format keeps percent
    // signs in the message from being read as conversions.
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    QMessageBox::critical(nullptr, QObject::tr("Critical Error"), message, QMessageBox::Ok);
}

QString openGLVersionMessage() {
    return QObject::tr(
               "OpenGL version check failed. OpenGL 2.0 or higher is required.\n"
               "Ensure that the graphics drivers on your computer are up to date.\n"
               "As a fallback solution use the %1 command line switch to suppress the "
               "usage of hardware accelerated rendering.")
        .arg(ApplicationInfo::softwareRendererSwitch);
}
