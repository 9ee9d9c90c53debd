// The viewer's start-up: the renderer decision, the GL version text, the last guard of the
// application object, and the program's exit when it finds no producer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>

#include "app/ApplicationStartup.h"
#include "app/RendererChoice.h"
#include "app/ViewerApplication.h"

namespace {

TEST(RendererChoiceTest, DecisionTable) {
    const std::optional<GLVersion> none;
    const GLVersion gl45{4, 5};
    const GLVersion gl20{2, 0};
    const GLVersion gl14{1, 4};
    struct Case {
        const char* name;
        QStringList arguments;
        QString environment;
        std::optional<GLVersion> probed;
        RendererChoice expected;
    };
    const Case cases[] = {
        {"desktop 4.5", {}, {}, gl45, RendererChoice::Desktop},
        {"desktop 2.0 is enough", {}, {}, gl20, RendererChoice::Desktop},
        {"1.4 is too old", {}, {}, gl14, RendererChoice::Unusable},
        {"no context", {}, {}, none, RendererChoice::Unusable},
        {"switch", {"--openglsw"}, {}, none, RendererChoice::Software},
        {"switch in capitals", {"-x", "--OPENGLSW"}, {}, none, RendererChoice::Software},
        {"switch wins over a good probe", {"--openglsw"}, {}, gl45, RendererChoice::Software},
        {"switch with a suffix is no switch", {"--openglsw2"}, {}, gl45, RendererChoice::Desktop},
        {"environment asks for software", {}, "1", none, RendererChoice::Software},
        {"environment true", {}, "true", none, RendererChoice::Software},
        {"environment 0 does not", {}, "0", gl45, RendererChoice::Desktop},
        {"environment 0 and no context", {}, "0", none, RendererChoice::Unusable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideRenderer(c.arguments, c.environment, c.probed), c.expected) << c.name;
    }
}

TEST(RendererChoiceTest, ProgramNameIsNoSwitch) {
    // main passes the arguments after the program name; a program named like the switch must
    // not choose software rendering by itself.
    EXPECT_FALSE(softwareRendererRequested({}, {}));
    EXPECT_TRUE(softwareRendererRequested({"--openglsw"}, {}));
}

TEST(RendererChoiceTest, VersionText) {
    struct Case {
        const char* text;
        std::optional<GLVersion> expected;
    };
    const Case cases[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", GLVersion{4, 5}},
        {"3.1 Mesa 22.3.6", GLVersion{3, 1}},
        {"2.1.2 NVIDIA 300.1", GLVersion{2, 1}},
        {"1.4", GLVersion{1, 4}},
        {"4", std::nullopt},
        {"", std::nullopt},
        {"OpenGL ES 3.2", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseGLVersion(c.text), c.expected) << (c.text ? c.text : "null");
}

TEST(StartupTest, PaletteAndResources) {
    const QPalette palette = viewerPalette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor(53, 53, 53));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Base), QColor(15, 15, 15));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), QColor(Qt::darkGray));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight),
              QColor(142, 45, 197).lighter(150));
    ASSERT_TRUE(initApplicationResources());
    for (const char* name : {"Icon", "connect", "disconnect", "media-playback-start",
                             "media-playback-stop", "document-save", "refresh"}) {
        EXPECT_TRUE(QFile::exists(
            QStringLiteral(":/presentationlayer/Resources/%1.png").arg(QLatin1String(name))))
            << name;
    }
    cleanupApplication();
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/presentationlayer/Resources/Icon.png")));
}

class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("boom");
        return QObject::event(e);
    }
};

TEST(StartupTest, EscapingExceptionIsLoggedAndEventUnhandled) {
    // The test's application object is a plain QApplication; its delivery runs in the guard.
    ThrowingObject target;
    QString logged;
    static QString* sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { *sink += m; });
    QEvent event(QEvent::User);
    const bool handled = ViewerApplication::deliverGuarded(
        [&] { return QCoreApplication::instance()->notify(&target, &event); });
    qInstallMessageHandler(previous);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(logged.contains("Unexpected error.")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("Source: Application")) << logged.toStdString();
}

TEST(StartupTest, MissingProducerExitsWithOne) {
    // A copy of the program in a folder of its own: its RUNPATH finds no producer beside it,
    // and the search variable points at an empty folder.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("depthscope"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(DEPTHSCOPE_PATH), program));
    QDir(folder.path()).mkdir(QStringLiteral("empty"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NORVEX_VIREO_BIN64"), folder.filePath("empty"));
    environment.remove(QStringLiteral("GENICAM_GENTL64_PATH"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    // The software renderer needs no probe, which has no context on the offscreen platform.
    process.start(program, {QStringLiteral("--openglsw")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("Failed to initialize application."));
    // The log file is in place before the renderer is chosen.
    QFile log(folder.filePath(QStringLiteral("Norvexdepthscope.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(
        " Information: Running application with software renderer. Source: OpenGL"));
}

}  // namespace

#include <QSettings>

#include "app/DefaultFavorites.h"
#include "widgets/FavoritesData.h"

namespace {

TEST(StartupTest, DefaultFavoritesSeedOnlyAFreshStore) {
    QSettings().remove(QStringLiteral("Favorites"));
    writeDefaultFavorites();
    {
        QSettings settings;
        EXPECT_EQ(settings.value("Favorites/Version").toInt(), 3);
        EXPECT_EQ(settings.value("Favorites/NumberOfEntries").toInt(), 7);
        EXPECT_EQ(settings.value("Favorites/0").toString(),
                  "DeviceCalibOffset*Calibration Range Offset*Device");
        EXPECT_EQ(settings.value("Favorites/6").toString(), "ExposureTime*Exposure Time*Device");
    }
    FavoritesData data;
    ASSERT_TRUE(data.load(QStringLiteral("Favorites")));
    EXPECT_EQ(data.count(), 7);

    // An edited store stays as the user left it.
    QSettings().setValue("Favorites/NumberOfEntries", 1);
    writeDefaultFavorites();
    EXPECT_EQ(QSettings().value("Favorites/NumberOfEntries").toInt(), 1);
    QSettings().remove(QStringLiteral("Favorites"));
}

}  // namespace
