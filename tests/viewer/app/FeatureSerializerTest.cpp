// Feature files through the serializer: safe proposed names, actions that follow the camera,
// grabbing paused around saving and loading with the signals in their order, and files refused
// before the grab is touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "StubProducerEnvironment.h"
#include "GenApi/GenApi.h"
#include "StubProducerKnobs.h"
#include "QtTestSupport.h"
#include "app/CameraController.h"
#include "app/FeatureSerializer.h"
#include "app/SafeFileName.h"
#include "base/AsyncErrorQueue.h"
#include "consumer/LibrarySearch.h"
#include "datalayer/Camera.h"
#include "datalayer/DataLayer.h"
#include "datalayer/DeviceLister.h"

namespace {

// The controller's camera goes before the producer does.
class ProducerEnvironment : public viewertest::StubProducerEnvironment {
public:
    void TearDown() override {
        CameraController::instance().shutDown();
        StubProducerEnvironment::TearDown();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ProducerEnvironment);

TEST(FeatureSerializerTest, ProposedNamesAreSafe) {
    struct Case {
        const char* model;
        const char* serial;
        const char* expected;
    };
    const Case cases[] = {
        {"X", "123", "X_123.lfs"},
        {"X", "12/3", "X.lfs"},
        {"Vireo/Pro", "1", "Vireo_Pro_1.lfs"},
        {"..", "..", "_____.lfs"},
        {"A:B*C?", "a\\b\"c", "A_B_C__a_b_c.lfs"},
        {"Tab\tName", "7", "Tab_Name_7.lfs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeatureSerializer::proposedFileName(c.model, c.serial), c.expected) << c.model;
    EXPECT_EQ(safeFileNamePart("."), "_");
    EXPECT_EQ(safeFileNamePart("a.b"), "a.b");
    EXPECT_EQ(safeFileNamePart(""), "");
}

// The controller with the stub's camera and a serializer, recording the grab's and the
// serializer's signals in their order. The controller outlives the test: its connections go
// with the rig.
struct SerializerRig {
    SerializerRig() {
        const auto record = [this](auto* sender, auto signal, const char* name) {
            QObject::connect(sender, signal, &context, [this, name] { events << name; });
        };
        record(&controller, &CameraController::grabStopped, "stop");
        record(&controller, &CameraController::grabStarted, "start");
        record(&serializer, &FeatureSerializer::featureStreamSaveStarted, "saveStarted");
        record(&serializer, &FeatureSerializer::featureStreamSaveFinished, "saveFinished");
        record(&serializer, &FeatureSerializer::featureStreamLoadStarted, "loadStarted");
        record(&serializer, &FeatureSerializer::featureStreamLoadFinished, "loadFinished");
        record(&serializer, &FeatureSerializer::nodeMapRefreshRequest, "refresh");
    }
    // Opens the stub's first camera, grabbing, and gives it to the serializer.
    void open() {
        std::list<DeviceLister::DeviceDescriptor> devices;
        DeviceLister().EnumerateDevices(devices);
        ASSERT_FALSE(devices.empty());
        controller.setCameraId(devices.front().uniqueName);
        ASSERT_TRUE(controller.isGrabbing());
        serializer.setCamera(controller.camera());
        events.clear();
    }

    CameraController& controller = CameraController::instance();
    FeatureSerializer serializer;
    QStringList events;
    QObject context;
};

struct Report {
    QString message, details, source;
};

// Collects what the serializer and the camera post, while it lives.
struct Reports {
    Reports() {
        QObject::connect(
            AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError, &context,
            [this](AsyncErrorQueue::ErrorSeverity, const QString& message, const QString& details,
                   const QString& source, const QString&, QWidget*) {
                list.push_back({message, details, source});
            });
    }
    std::vector<Report> list;
    QObject context;
};

TEST(FeatureSerializerTest, SaveAndLoadPauseGrabbing) {
    SerializerRig rig;
    CameraController& controller = rig.controller;
    FeatureSerializer& serializer = rig.serializer;
    QStringList& events = rig.events;
    QAction* save = serializer.saveAction();
    QAction* load = serializer.loadAction();
    EXPECT_FALSE(save->isEnabled() || load->isEnabled());
    ASSERT_NO_FATAL_FAILURE(rig.open());
    EXPECT_TRUE(save->isEnabled() && load->isEnabled());

    QTemporaryDir folder;
    const QString file = folder.filePath("settings.lfs");
    serializer.saveFeatures(file);
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_EQ(events, (QStringList{"saveStarted", "stop", "start", "saveFinished"}));
    EXPECT_TRUE(controller.isGrabbing());

    events.clear();
    serializer.loadFeatures(file);
    EXPECT_EQ(events, (QStringList{"loadStarted", "stop", "loadFinished", "refresh", "start"}));
    EXPECT_TRUE(controller.isGrabbing());

    // Without grabbing it stays stopped.
    controller.stopContinuousGrab();
    events.clear();
    serializer.loadFeatures(file);
    EXPECT_EQ(events, (QStringList{"loadStarted", "loadFinished", "refresh"}));
    EXPECT_FALSE(controller.isGrabbing());

    serializer.removeCamera();
    EXPECT_FALSE(save->isEnabled() || load->isEnabled());
    events.clear();
    Reports reports;
    serializer.saveFeatures(folder.filePath("none.lfs"));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("none.lfs")));
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return !reports.list.empty(); }));
    controller.shutDown();
}

// A file no camera could take is refused before anything happens to the grab or the tree; a
// save that fails is reported naming the file once, and the grab runs on.
TEST(FeatureSerializerTest, RefusedFilesLeaveTheGrabAlone) {
    SerializerRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.open());
    CameraController& controller = rig.controller;
    FeatureSerializer& serializer = rig.serializer;
    QStringList& events = rig.events;
    Reports posted;
    std::vector<Report>& reports = posted.list;

    QTemporaryDir folder;
    const QString file = folder.filePath("refused.lfs");
    const std::string header =
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n# Device: Norvex vireo-3d-640 version 1\n";
    const auto spit = [&](const std::string& text) {
        std::ofstream(file.toStdString(), std::ios::binary | std::ios::trunc) << text;
    };
    const struct {
        const char* name;
        std::function<void()> write;
        const char* reason;
    } cases[] = {
        {"no file", [&] { QFile::remove(file); }, "The file could not be opened."},
        {"too large",
         [&] {
             spit(header + "Width\t640\n");
             std::filesystem::resize_file(file.toStdString(), std::uintmax_t{1} << 30);
         },
         "The file is larger than 16 MiB; nothing was loaded."},
        {"line too long", [&] { spit(header + "Width\t" + std::string(5 << 20, '7') + "\n"); },
         "Line 3 is longer than 4194304 bytes."},
        {"malformed line", [&] { spit(header + "Width 640\n"); },
         "A line holds neither a comment nor a feature name and a value separated by a tab."},
        {"header lines only", [&] { spit(header); },
         "The file holds no camera settings; nothing was loaded."},
        // Sections after the three node maps' are applied to none.
        {"settings only past the node maps",
         [&] {
             const std::string separator = std::string(87, '<') + "\n";
             spit(header + separator + header + separator + header + separator + header +
                  "Width\t640\n");
         },
         "The file holds camera settings only in section 4, which no node map of the camera "
         "takes; nothing was loaded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        events.clear();
        reports.clear();
        serializer.loadFeatures(file);
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return !reports.empty(); }));
        viewertest::drainEvents();
        EXPECT_TRUE(events.isEmpty()) << events.join(",").toStdString();
        EXPECT_TRUE(controller.isGrabbing());
        ASSERT_EQ(reports.size(), 1u);
        // The box says why, not only behind its details.
        const QString message = reports[0].message;
        EXPECT_TRUE(message.startsWith(
            QString("Failed to read the camera settings from file %1.\n").arg(file)))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(c.reason)) << message.toStdString();
        EXPECT_TRUE(reports[0].details.isEmpty()) << reports[0].details.toStdString();
        EXPECT_EQ(reports[0].source.toStdString(), "File IO");
    }

    // A save whose file cannot be written: the name is taken by a folder.
    const QString taken = folder.filePath("taken.lfs");
    ASSERT_TRUE(QDir().mkdir(taken));
    reports.clear();
    serializer.saveFeatures(taken);
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return !reports.empty(); }));
    viewertest::drainEvents();
    ASSERT_EQ(reports.size(), 1u);
    // The reason stands in the box's text, after the file's name, which it does not repeat.
    const QString head = QString("Failed to save the camera feature file %1.\n").arg(taken);
    const QString message = reports[0].message;
    EXPECT_TRUE(message.startsWith(head)) << message.toStdString();
    EXPECT_GT(message.size(), head.size()) << message.toStdString();
    EXPECT_FALSE(message.mid(head.size()).contains("taken.lfs")) << message.toStdString();
    EXPECT_TRUE(reports[0].details.isEmpty()) << reports[0].details.toStdString();
    EXPECT_EQ(reports[0].source.toStdString(), "File IO");
    EXPECT_TRUE(controller.isGrabbing());
    controller.shutDown();
}

// A save during which the camera stops answering fails naming the file, the feature and the
// reason in the box's text, and the file saved before stays whole.
TEST(FeatureSerializerTest, ASaveThatCannotReadTheCameraKeepsTheEarlierFile) {
    SerializerRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.open());
    Reports posted;
    std::vector<Report>& reports = posted.list;
    QTemporaryDir folder;
    const QString file = folder.filePath("settings.lfs");
    rig.serializer.saveFeatures(file);
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray earlier = saved.readAll();
    saved.close();
    ASSERT_FALSE(earlier.isEmpty());

    // The cable comes out once the grab has stopped for the save.
    QObject::connect(&rig.controller, &CameraController::grabStopped, &rig.context,
                     [] { viewertest::stubSet("lost", "1"); });
    rig.serializer.saveFeatures(file);
    const QString head =
        QString("Failed to save the camera feature file %1.").arg(QDir::toNativeSeparators(file));
    const auto failed = [&] {
        return std::find_if(reports.begin(), reports.end(),
                            [&](const Report& r) { return r.message.startsWith(head); });
    };
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return failed() != reports.end(); }));
    // The loss closes the camera, and the grab that resumed after the save with it, before the
    // cable is back: a grab that failed meanwhile would else find the camera answering.
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return !rig.controller.isCameraOpen(); }));
    viewertest::drainEvents();
    viewertest::stubSet("lost", "0");
    if (failed() != reports.end()) {
        const QString message = failed()->message;
        EXPECT_TRUE(message.startsWith(head + "\n")) << message.toStdString();
        EXPECT_TRUE(message.endsWith("the camera does not answer")) << message.toStdString();
        EXPECT_TRUE(failed()->details.isEmpty()) << failed()->details.toStdString();
        EXPECT_EQ(failed()->source.toStdString(), "File IO");
    }
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), earlier);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"settings.lfs"});
    rig.controller.shutDown();
}

// A save or load whose dialog, or the save dialog's question whether to replace the file, is
// answered after the camera closed under it saves or loads nothing and says so.
TEST(FeatureSerializerTest, ADialogAnsweredAfterTheCameraClosedSaysNothingWasDone) {
    QTemporaryDir folder;
    const QString earlier = folder.filePath("earlier.lfs");
    {
        SerializerRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.open());
        rig.serializer.saveFeatures(earlier);
        ASSERT_GT(QFileInfo(earlier).size(), 0);
        rig.controller.shutDown();
    }
    QFile file(earlier);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    const QString fresh = folder.filePath("fresh.lfs");
    const struct {
        const char* name;
        bool save;
        QString file;
        bool question;  // the camera closes while the replace question is up
        const char* expected;
    } cases[] = {
        {"save dialog", true, fresh, false,
         "The camera was closed: no settings were saved to file %1."},
        {"replace question", true, earlier, true,
         "The camera was closed: no settings were saved to file %1."},
        {"load dialog", false, earlier, false,
         "The camera was closed: no settings were loaded from file %1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerializerRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.open());
        Reports reports;
        // The user picks the file; the camera closes before the last answer.
        QTimer user;
        user.setInterval(5);
        QPointer<QWidget> answered;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == answered) return;
            answered = modal;
            // Answered from the event loop: a question the answer raises is seen by the next
            // round of this timer, which does not run while this one does.
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectFile(c.file);
                if (!c.question) rig.controller.closeCamera();
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (auto* question = qobject_cast<QMessageBox*>(modal)) {
                rig.controller.closeCamera();
                QMetaObject::invokeMethod(question->button(QMessageBox::Yes), "click",
                                          Qt::QueuedConnection);
            }
        });
        user.start();
        (c.save ? rig.serializer.saveAction() : rig.serializer.loadAction())->trigger();
        user.stop();
        EXPECT_FALSE(rig.controller.isCameraOpen());
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return !reports.list.empty(); }));
        viewertest::drainEvents();
        ASSERT_EQ(reports.list.size(), 1u) << reports.list.back().message.toStdString();
        EXPECT_EQ(reports.list[0].message.toStdString(),
                  QString(c.expected).arg(QDir::toNativeSeparators(c.file)).toStdString());
        EXPECT_EQ(reports.list[0].source.toStdString(), "File IO");
        EXPECT_FALSE(rig.events.contains("saveStarted") || rig.events.contains("loadStarted"))
            << rig.events.join(",").toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(fresh));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"earlier.lfs"});
}

// A load that the camera's loss cuts short blames the camera, not the file: the report names
// the file and the settings the camera took before it stopped answering, and the camera is
// closed as removed, with no grab started on it again after the load.
TEST(FeatureSerializerTest, ALoadCutShortByTheCameraSaysWhatItTook) {
    SerializerRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.open());
    QTemporaryDir folder;
    const QString file = folder.filePath("settings.lfs");
    rig.serializer.saveFeatures(file);
    // The camera stops answering once the file's third setting of the device map is applied.
    QStringList settings;
    {
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly | QIODevice::Text));
        for (const QString& line : QString::fromUtf8(saved.readAll()).split('\n')) {
            if (line.startsWith(QString(87, '<'))) break;
            if (!line.isEmpty() && !line.startsWith('#')) settings << line.section('\t', 0, 0);
        }
    }
    ASSERT_GT(settings.size(), 4);
    GenApi::INode* third =
        rig.controller.camera()->getDeviceNodeMap()->GetNode(settings[2].toUtf8().constData());
    ASSERT_NE(third, nullptr);
    const GenApi::CallbackHandleType pull =
        GenApi::Register(third, [](GenApi::INode*) { viewertest::stubSet("lost", "1"); });
    ASSERT_NE(pull, 0);
    Reports reports;
    rig.events.clear();
    rig.serializer.loadFeatures(file);
    GenApi::Deregister(pull);
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return !rig.controller.isCameraOpen(); }));
    viewertest::drainEvents();
    viewertest::stubSet("lost", "0");
    EXPECT_EQ(rig.events.join(',').toStdString(), "loadStarted,stop,loadFinished,refresh");
    EXPECT_FALSE(rig.controller.isGrabbing());

    ASSERT_EQ(reports.list.size(), 1u);
    const QString message = reports.list[0].message;
    const QString head =
        QString("The camera stopped answering while the settings from file %1 were loaded; ")
            .arg(QDir::toNativeSeparators(file));
    EXPECT_TRUE(message.startsWith(head)) << message.toStdString();
    EXPECT_TRUE(
        message.contains(QRegularExpression(" 3 of [0-9]+ settings were applied before it did.\n")))
        << message.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(message.contains(
            QRegularExpression("\n(\\* )?" + QRegularExpression::escape(settings[i]) + " = ")))
            << settings[i].toStdString() << ": " << message.toStdString();
    EXPECT_FALSE(message.contains(settings[3] + " = ")) << message.toStdString();
    EXPECT_FALSE(message.contains("Failed")) << message.toStdString();
    EXPECT_TRUE(reports.list[0].details.isEmpty()) << reports.list[0].details.toStdString();
    EXPECT_EQ(reports.list[0].source.toStdString(), "Camera");
    rig.controller.shutDown();
}

}  // namespace
