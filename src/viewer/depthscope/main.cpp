// depthscope: the interactive viewer. Start-up prepares OpenGL, the settings identity, the log
// file and the producer before any window exists; shut-down ends all camera work before the
// producer is unloaded.
#include <QStyleFactory>
#include <QSurfaceFormat>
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

    ViewerApplication app(argc, argv);
    LogFileHandler::instance().install();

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
