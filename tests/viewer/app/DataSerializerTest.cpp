// The data serializer: placeholders made safe, the save action, failures reported with the
// busy state and cursor restored, and sequence saving that writes each data set at most once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "app/DataSerializer.h"
#include "base/AsyncErrorQueue.h"
#include "datalayer/Camera.h"

namespace {

using DP = DataPersistence;

DepthDataSetPtr makeDataSet(int width = 4, int height = 2) {
    std::vector<float> points;
    std::vector<std::uint16_t> intensity;
    for (int i = 0; i < width * height; ++i) {
        points.insert(points.end(), {float(i), float(-i), 100.0f + i});
        intensity.push_back(static_cast<std::uint16_t>(100 * i));
    }
    return DepthDataSetPtr(
        new DepthDataSet(width, height, intensity.data(), nullptr, points.data(), 0.0f, 1000.0f));
}

// Files may not grow past `bytes` while it lives, as the writers see a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

struct SerializerFixture : ::testing::Test {
    SerializerFixture() {
        QSettings().remove(QStringLiteral("SaveDialog"));
        QObject::connect(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError, &context,
                         [this](AsyncErrorQueue::ErrorSeverity, const QString& m, const QString&,
                                const QString& source, const QString&, QWidget*) {
                             errors << m;
                             sources << source;
                         });
        serializer.setCamera(&camera);
    }
    ~SerializerFixture() override {
        // Without a main window nobody owns the dialog.
        delete serializer.saveDialog();
        QSettings().remove(QStringLiteral("SaveDialog"));
    }

    // Opens the dialog with the folder and only the intensity image chosen.
    SaveDialog* openDialog(const QString& folder) {
        serializer.save();
        SaveDialog* dialog = serializer.saveDialog();
        for (int content : DP::allContents)
            dialog->checkBox(content)->setChecked(false);
        dialog->checkBox(DP::ImageIntensity)->setChecked(true);
        dialog->findChild<QLineEdit*>("lineEditFolder")->setText(folder);
        QObject::connect(dialog, &SaveDialog::saveRequest, &context,
                         [this](const FileSaveInfo& info) { requests.push_back(info); });
        return dialog;
    }
    void expectIdle() {
        EXPECT_FALSE(serializer.isBusy());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    Camera camera{QStringLiteral("no-such-camera")};
    DataSerializer serializer{nullptr};
    QObject context;
    QStringList errors;
    QStringList sources;  // of the errors, in their order
    std::vector<FileSaveInfo> requests;
    QTemporaryDir folder;
};

TEST_F(SerializerFixture, PlaceholdersAreFilledAndSafe) {
    FileSaveInfo info;
    info.contents = DP::RangeMapGray | DP::ImageIntensity;
    info.fileNames[DP::RangeMapGray] = "/data/{modelname}-{SERIALNUMBER}-{Other}.tiff";
    info.fileNames[DP::ImageIntensity] = "/data/plain.tiff";
    info.fileNames[DP::PointCloudColor] = "/data/{ModelName}.ply";  // not selected
    serializer.expandFileNames(info);
    // Without an open device both values are "N/A", whose slash must not make a folder.
    EXPECT_EQ(info.fileNames[DP::RangeMapGray], "/data/N_A-N_A-{Other}.tiff");
    EXPECT_EQ(info.fileNames[DP::ImageIntensity], "/data/plain.tiff");
    EXPECT_EQ(info.fileNames[DP::PointCloudColor], "/data/{ModelName}.ply");
}

TEST_F(SerializerFixture, ActionFollowsTheFirstDataSet) {
    QAction* action = serializer.saveAction();
    EXPECT_FALSE(action->isEnabled());
    emit camera.depthDataAvailable(makeDataSet());
    viewertest::drainEvents();
    EXPECT_TRUE(action->isEnabled());
    serializer.shutDown();
    viewertest::drainEvents();
    EXPECT_TRUE(action->isEnabled());
}

TEST_F(SerializerFixture, SavesAndReportsFailures) {
    SaveDialog* dialog = openDialog(folder.path());
    ASSERT_NE(dialog, nullptr);
    dialog->save();  // no data set yet
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.takeFirst(), "Tried to save invalid data set.");
    expectIdle();

    // Nothing was written: the number is still free.
    emit camera.depthDataAvailable(makeDataSet());
    dialog->save();
    expectIdle();
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("N_A-N_A-0000-intensity.tiff")))
        << QDir(folder.path()).entryList().join(",").toStdString();

    // A file that cannot be written: one report names it.
    ASSERT_TRUE(QDir(folder.path()).mkdir("N_A-N_A-0001-intensity.tiff"));
    dialog->save();
    expectIdle();
    FileSaveInfo last = requests.back();
    serializer.expandFileNames(last);
    ASSERT_EQ(last.fileNames.value(DP::ImageIntensity),
              folder.filePath("N_A-N_A-0001-intensity.tiff"));
    viewertest::drainEvents();
    ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
    EXPECT_TRUE(errors.takeFirst().contains("N_A-N_A-0001-intensity.tiff"));

    // A folder that is not there: one report that names the file and the reason for all the
    // files of the request, none of them written, and the state is restored.
    for (int content : {DP::RangeMapGray, DP::PointCloudColor})
        dialog->checkBox(content)->setChecked(true);
    const QString missing = folder.filePath("missing/deeper");
    dialog->findChild<QLineEdit*>("lineEditFolder")->setText(missing);
    dialog->save();
    expectIdle();
    viewertest::drainEvents();
    ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
    last = requests.back();
    serializer.expandFileNames(last);
    QString file;  // the request's first file
    for (int content : DP::allContents)
        if (file.isEmpty() && (last.contents & content)) file = last.fileNames.value(content);
    EXPECT_TRUE(file.startsWith(missing)) << file.toStdString();
    EXPECT_EQ(errors.takeFirst(),
              QString("Failed to save %1: the folder %2 does not exist.").arg(file, missing));
    // Each report is logged as the file input and output's.
    EXPECT_EQ(sources, (QStringList{"File IO", "File IO", "File IO"}));
}

TEST_F(SerializerFixture, SequenceSavesEachDataSetOnce) {
    SaveDialog* dialog = openDialog(folder.path());
    dialog->startStopSaveSequence();
    // Data sets arrive in the grab thread faster than the GUI thread takes them.
    const DepthDataSetPtr last = makeDataSet();
    std::thread grab([&] {
        for (int i = 0; i < 3; ++i)
            emit camera.depthDataAvailable(makeDataSet());
        emit camera.depthDataAvailable(last);
    });
    grab.join();
    viewertest::drainEvents();
    ASSERT_EQ(requests.size(), 1u);  // one announcement for the burst, saving the newest
    // The same data set again is not written again.
    std::thread again([&] { emit camera.depthDataAvailable(last); });
    again.join();
    viewertest::drainEvents();
    EXPECT_EQ(requests.size(), 1u);
    // A new one is.
    std::thread fresh([&] { emit camera.depthDataAvailable(makeDataSet()); });
    fresh.join();
    viewertest::drainEvents();
    EXPECT_EQ(requests.size(), 2u);
    dialog->startStopSaveSequence();
    std::thread stopped([&] { emit camera.depthDataAvailable(makeDataSet()); });
    stopped.join();
    viewertest::drainEvents();
    EXPECT_EQ(requests.size(), 2u);
    expectIdle();
}

// Every file of a save fails, on a full disk (files may not grow, as the writers see a full
// disk) or because folders hold their names: one report names each file with its reason, no
// file is left, and the number stays for the next save, which then writes it.
TEST_F(SerializerFixture, AFailedSaveGivesOneReportAndKeepsTheNumber) {
    SaveDialog* dialog = openDialog(folder.path());
    for (int content : {DP::RangeMapGray, DP::PointCloudColor})
        dialog->checkBox(content)->setChecked(true);
    auto* number = dialog->findChild<QSpinBox*>("spinBoxSequenceNumber");
    number->setValue(5);
    emit camera.depthDataAvailable(makeDataSet());
    const QStringList names = {"N_A-N_A-0005-points_color.ply", "N_A-N_A-0005-range_gray.tiff",
                               "N_A-N_A-0005-intensity.tiff"};
    std::unique_ptr<FileSizeLimit> limit;
    const struct {
        const char* name;
        const char* reason;
        std::function<void()> before, after;
    } cases[] = {
        {"full disk", "File too large", [&] { limit = std::make_unique<FileSizeLimit>(64); },
         [&] { limit.reset(); }},
        {"names taken", "Is a directory",
         [&] {
             for (const QString& name : names)
                 QDir(folder.path()).mkdir(name);
         },
         [&] {
             for (const QString& name : names)
                 QDir(folder.path()).rmdir(name);
         }},
    };
    for (const auto& c : cases) {
        errors.clear();
        sources.clear();
        c.before();
        dialog->save();
        c.after();
        expectIdle();
        viewertest::drainEvents();
        ASSERT_EQ(errors.size(), 1) << c.name << ": " << errors.join("\n").toStdString();
        EXPECT_EQ(sources.first(), "File IO") << c.name;
        const QStringList lines = errors.first().split('\n');
        ASSERT_EQ(lines.size(), 1 + names.size()) << c.name << ": " << errors.first().toStdString();
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(lines[1 + i].startsWith(folder.filePath(names[i]) + ": ")) << c.name;
            EXPECT_TRUE(lines[1 + i].contains(c.reason))
                << c.name << ": " << lines[1 + i].toStdString();
        }
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.name;
        EXPECT_EQ(number->value(), 5) << c.name;
    }
    errors.clear();
    dialog->save();
    viewertest::drainEvents();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
    for (const QString& name : names)
        EXPECT_TRUE(QFileInfo(folder.filePath(name)).isFile()) << name.toStdString();
    EXPECT_EQ(number->value(), 6);
}

// On a disk with room for the small files only, a sequence ends at its first save, which
// wrote the small files and used its number: one report names the files that did not fit, and
// the frames after it are not saved.
TEST_F(SerializerFixture, APartlyFailedSaveEndsTheSequence) {
    SaveDialog* dialog = openDialog(folder.path());
    dialog->checkBox(DP::PointCloudIntensity)->setChecked(true);
    auto* number = dialog->findChild<QSpinBox*>("spinBoxSequenceNumber");
    dialog->startStopSaveSequence();
    {
        FileSizeLimit limit(4096);
        for (int frame = 0; frame < 3; ++frame) {
            std::thread grab([&] { emit camera.depthDataAvailable(makeDataSet(32, 24)); });
            grab.join();
            viewertest::drainEvents();
        }
    }
    expectIdle();
    EXPECT_FALSE(dialog->sequenceRunning());
    EXPECT_EQ(requests.size(), 1u);
    ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
    const QStringList lines = errors.first().split('\n');
    ASSERT_EQ(lines.size(), 3) << errors.first().toStdString();
    EXPECT_EQ(lines[0], "Failed to save 1 of 2 files:");
    EXPECT_TRUE(lines[1].startsWith(folder.filePath("N_A-N_A-0000-points_intensity.ply") + ": "));
    EXPECT_TRUE(lines[1].contains("File too large")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "Saving in sequence has stopped.");
    EXPECT_EQ(sources.first(), "File IO");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"N_A-N_A-0000-intensity.tiff"});
    EXPECT_EQ(number->value(), 1);
}

// Without the camera no frame comes: the dialog's sequence ends with it, and no frame that
// still arrives is announced.
TEST_F(SerializerFixture, RemovingTheCameraEndsTheSequence) {
    SaveDialog* dialog = openDialog(folder.path());
    dialog->startStopSaveSequence();
    ASSERT_TRUE(dialog->sequenceRunning());
    serializer.removeCamera();
    EXPECT_FALSE(dialog->sequenceRunning());
    EXPECT_EQ(dialog->findChild<QPushButton*>("pushButtonSaveSequence")->text(), "Save Sequence");
    std::thread late([&] { emit camera.depthDataAvailable(makeDataSet()); });
    late.join();
    viewertest::drainEvents();
    EXPECT_TRUE(requests.empty());
}

}  // namespace
