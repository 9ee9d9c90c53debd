// The viewer's start-up: the renderer decision, the GL version text, the last guard of the
// application object, and the program's exit when it finds no producer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "app/ApplicationStartup.h"
#include "app/RendererChoice.h"
#include "app/ViewerApplication.h"
#include "QtTestSupport.h"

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
    // Tool tips are readable: their text stands out from their background (a contrast ratio of
    // at least 7 to 1) in every colour group.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const double text = luminance(palette.color(group, QPalette::ToolTipText));
        const double base = luminance(palette.color(group, QPalette::ToolTipBase));
        EXPECT_GE((std::max(text, base) + 0.05) / (std::min(text, base) + 0.05), 7.0) << group;
    }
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
    // The text as it is, without the quotes the debug stream puts around a QString.
    EXPECT_EQ(logged, " Critical: Unexpected error. Source: Application");
}

// A copy of the program in a folder of its own: its RUNPATH finds no producer beside it. The
// environment keeps the settings, the log file and the temporary files in that folder.
struct ProgramCopy {
    ProgramCopy() {
        program = folder.filePath(QStringLiteral("depthscope"));
        copied = QFile::copy(QStringLiteral(DEPTHSCOPE_PATH), program);
        environment.remove(QStringLiteral("GENICAM_GENTL64_PATH"));
        environment.insert(QStringLiteral("TMPDIR"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    }
    QByteArray log() const {
        QFile file(folder.filePath(QStringLiteral("Norvexdepthscope.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Starts the program with the software renderer, which needs no probe.
    void start() {
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("--openglsw")});
    }

    QTemporaryDir folder;
    QString program;
    bool copied = false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess process;
};

TEST(StartupTest, MissingProducerExitsWithOne) {
    ProgramCopy copy;
    ASSERT_TRUE(copy.copied);
    // The search variable points at an empty folder.
    QDir(copy.folder.path()).mkdir(QStringLiteral("empty"));
    copy.environment.insert(QStringLiteral("NORVEX_VIREO_BIN64"), copy.folder.filePath("empty"));
    copy.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The software renderer needs no probe, which has no context on the offscreen platform.
    copy.start();
    ASSERT_TRUE(copy.process.waitForFinished(60000));
    EXPECT_EQ(copy.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.process.exitCode(), 1);
    EXPECT_TRUE(copy.process.readAllStandardError().contains("Failed to initialize application."));
    // The log file is in place before the renderer is chosen.
    EXPECT_TRUE(copy.log().contains(
        " Information: Running application with software renderer. Source: OpenGL"));
}

// Without a display to connect to, the program says so and ends with exit code 1.
TEST(StartupTest, NoDisplayExitsWithOne) {
    ProgramCopy copy;
    ASSERT_TRUE(copy.copied);
    copy.environment.remove(QStringLiteral("DISPLAY"));
    copy.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    copy.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    copy.start();
    ASSERT_TRUE(copy.process.waitForFinished(60000));
    EXPECT_EQ(copy.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.process.exitCode(), 1);
    EXPECT_TRUE(copy.process.readAllStandardError().contains(
        "depthscope cannot start: the window system could not be reached (DISPLAY=<not set>)."));
}

// The X server goes away while the program runs with a camera grabbing (the tests' own
// producer, in process: nothing goes to the network): the program ends with a message and exit
// code 1, not with a crash.
TEST(StartupTest, ALostDisplayEndsTheProgramWithOne) {
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    if (!server.waitForStarted(30000)) GTEST_SKIP() << "Xvfb cannot be started";
    QByteArray display;
    ASSERT_TRUE(viewertest::processEventsUntil([&] {
        display += server.readAllStandardOutput();
        return display.endsWith('\n') || server.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(server.state(), QProcess::Running);

    ProgramCopy copy;
    ASSERT_TRUE(copy.copied);
    copy.environment.insert(QStringLiteral("DISPLAY"),
                            ":" + QString::fromLatin1(display.trimmed()));
    copy.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    copy.environment.insert(QStringLiteral("NORVEX_VIREO_BIN64"), QStringLiteral(RG_STUB_DIR));
    copy.environment.insert(QStringLiteral("RG_STUB_FRAME_US"), QStringLiteral("20000"));
    copy.start();
    const bool grabbing = viewertest::processEventsUntil(
        [&] {
            return copy.log().contains("Started continuous image acquisition.") ||
                   copy.process.state() == QProcess::NotRunning;
        },
        120000);
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(30000));
    ASSERT_TRUE(grabbing);
    ASSERT_TRUE(copy.process.waitForFinished(60000));
    EXPECT_EQ(copy.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.process.exitCode(), 1);
    const QByteArray line =
        " Critical: The connection to the display was lost; depthscope ends. Source: Application";
    EXPECT_TRUE(copy.process.readAllStandardError().contains(line));
    EXPECT_TRUE(copy.log().contains(line));
}

}  // namespace

#include <QSettings>

#include "app/DefaultFavorites.h"
#include "widgets/tree/FavoritesData.h"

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
