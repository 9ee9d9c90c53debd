// depthscope: the interactive viewer. Start-up prepares OpenGL, the settings identity, the log
// file and the producer before any window exists; shut-down ends all camera work before the
// producer is unloaded.
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <QToolTip>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/ApplicationInfo.h"
#include "app/ApplicationStartup.h"
#include "app/CameraController.h"
#include "app/MainWindow.h"
#include "app/OpenGLVersionTester.h"
#include "app/RendererChoice.h"
#include "app/StartupTrace.h"
#include "app/ViewerApplication.h"
#include "datalayer/CriticalTrace.h"
#include "datalayer/DataLayer.h"
#include "logging/LogFileHandler.h"
#include "logging/LogSources.h"

namespace {
QStringList argumentsAfterProgram(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    return arguments;
}

// Qt ends the process with abort() when its window system cannot be reached, as without a
// display to connect to. Until the application object stands, a fatal message ends the program
// with exit code 1 and a line that says why instead.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
    if (type != QtFatalMsg) return;
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "depthscope cannot start: the window system could not be reached (DISPLAY=%s).\n",
                 display && *display ? display : "<not set>");
    std::fflush(stderr);
    std::_Exit(1);
}

// When the X server goes away, Qt's window-system connection ends the process with exit() from
// inside the event loop: the static objects are then destroyed under the running camera
// threads and windows, and the program crashes. The warning Qt writes first ends it at once
// instead, with a message and exit code 1; the camera notices the missing heartbeat and frees
// itself.
QtMessageHandler g_nextHandler = nullptr;

void displayLossHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_nextHandler) g_nextHandler(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")))
        return;
    const QString text = QStringLiteral(
        " Critical: The connection to the display was lost; depthscope ends. Source: Application");
    if (g_nextHandler)
        g_nextHandler(QtCriticalMsg, context, text);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    std::fflush(stderr);
    std::_Exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    // No vertical synchronisation for any surface; Qt's default (compatibility) profile stays,
    // a core profile renders black with the scene graph library.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);

    QCoreApplication::setApplicationName(ApplicationInfo::applicationName);
    QCoreApplication::setOrganizationDomain(ApplicationInfo::organizationDomain);
    QCoreApplication::setOrganizationName(ApplicationInfo::organizationName);
    QCoreApplication::setApplicationVersion(ApplicationInfo::applicationVersion);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);

    // Mesa reads the variable when the platform connects, so it is set before the application
    // object exists.
    const QStringList arguments = argumentsAfterProgram(argc, argv);
    if (softwareRendererRequested(arguments, QString())) ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const QString libglAlwaysSoftware = QString::fromLocal8Bit(qgetenv("LIBGL_ALWAYS_SOFTWARE"));

    const QtMessageHandler defaultHandler = qInstallMessageHandler(&startupMessageHandler);
    ViewerApplication app(argc, argv);
    qInstallMessageHandler(defaultHandler);
    LogFileHandler::instance().install();
    g_nextHandler = qInstallMessageHandler(&displayLossHandler);

    std::optional<GLVersion> probed;
    if (softwareRendererRequested(arguments, libglAlwaysSoftware)) {
        informationTrace(QStringLiteral("Running application with software renderer."),
                         logSourceOpenGL);
    } else {
        probed = OpenGLVersionTester::desktopGLVersion();
    }
    if (decideRenderer(arguments, libglAlwaysSoftware, probed) == RendererChoice::Unusable) {
        const QString message = openGLVersionMessage();
        showStartupError(message);
        criticalTrace(message, logSourceOpenGL);
        return 1;
    }

    if (!DataLayer::init() || !initApplicationResources()) {
        showStartupError(QObject::tr("Failed to initialize application."));
        return 1;
    }

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QApplication::setPalette(viewerPalette());
    // The platform theme may bring tool-tip colours of its own; the viewer's suit its palette.
    QToolTip::setPalette(QApplication::palette());

    auto mainWindow = std::make_unique<MainWindow>();
    mainWindow->show();
    const int result = QApplication::exec();

    // The camera and the window go before the producer is unloaded.
    CameraController::instance().shutDown();
    mainWindow.reset();
    cleanupApplication();
    DataLayer::cleanUp();
    return result;
}
