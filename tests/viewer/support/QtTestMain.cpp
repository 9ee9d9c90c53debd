// Runs the tests in a QApplication. Before Qt starts, the temporary folder and the settings
// are moved into a fresh folder, so that tests neither read nor leave anything of the user's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QtTestSupport.h"

namespace {
QString g_folder;

// Exit code of a test program that cannot run here; ctest counts it as skipped.
constexpr int kSkipped = 77;

// Tests on the X platform draw with OpenGL on a real X server. Without one Qt aborts in the
// application's constructor, which reads like a crash of the code under test: say instead what
// is missing. A CI run always has its X server, so there the missing server is a failure.
bool xServerAnswers() {
    const char* platform = ::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string(platform).rfind("xcb", 0) != 0) return true;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

int reportMissingXServer(const char* program) {
    const char* display = ::getenv("DISPLAY");
    const bool mustRun = ::getenv("CI") != nullptr || ::getenv("RG_TEST_XVFB") != nullptr;
    std::fprintf(stderr,
                 "%s draws with OpenGL on an X server, and none answers at DISPLAY=%s.\n"
                 "Run the viewer's tests under Xvfb: xvfb-run -a -s \"-screen 0 1280x1024x24\" "
                 "ctest -R viewer_ (scripts/test starts one itself).\n%s\n",
                 program, display && *display ? display : "(unset)",
                 mustRun ? "This run must have one: failed." : "Skipped.");
    return mustRun ? 1 : kSkipped;
}
}  // namespace

QString viewertest::testFolder() {
    return g_folder;
}

int main(int argc, char** argv) {
    if (!xServerAnswers()) return reportMissingXServer(argv[0]);
    std::string folder = (std::filesystem::temp_directory_path() / "viewertest-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 2;
    g_folder = QString::fromStdString(folder);
    const std::string tmp = folder + "/tmp";
    const std::string config = folder + "/config";
    const std::string runtime = folder + "/runtime";
    QDir().mkpath(QString::fromStdString(tmp));
    QDir().mkpath(QString::fromStdString(config));
    QDir().mkpath(QString::fromStdString(runtime));
    QFile::setPermissions(QString::fromStdString(runtime),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Qt warns when it has no runtime folder; tests that check messages want none of that.
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NorvexTest"));
    QCoreApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    const int result = RUN_ALL_TESTS();
    QDir(g_folder).removeRecursively();
    return result;
}
