// Runs the tests in a QApplication. Before Qt starts, the temporary folder and the settings
// are moved into a fresh folder, so that tests neither read nor leave anything of the user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QtTestSupport.h"

namespace {
QString g_folder;
}

QString viewertest::testFolder() {
    return g_folder;
}

int main(int argc, char** argv) {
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
