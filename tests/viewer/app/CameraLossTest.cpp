// A camera lost in any state of the viewer is noticed and shown: the views mark their last
// frame, a running save sequence ends, the user is told and the camera is closed, whether it
// was grabbing, paused for the settings file of a sequence's save, or idle; with a producer
// that gives no notice of the loss too, when the grab that resumes after the settings file
// fails for it; the loss is told once, never also as a failed grab. An Open while the camera is
// still absent says so; an Open with no camera chosen looks for one, and the cameras it finds
// are told apart in the tool bar. The main window creates point-cloud views, so this runs on X.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <list>
#include <vector>

#include "StubProducerEnvironment.h"
#include "MessageLogRows.h"
#include "QtTestSupport.h"
#include "StubProducerKnobs.h"
#include "app/CameraController.h"
#include "app/DataSerializer.h"
#include "app/FeatureSerializer.h"
#include "app/MainWindow.h"
#include "app/SaveDialog.h"
#include "base/AsyncErrorQueue.h"
#include "consumer/LibrarySearch.h"
#include "datalayer/DataLayer.h"
#include "datalayer/DataPersistence.h"
#include "datalayer/DeviceLister.h"
#include "logging/LogMessageModel.h"
#include "logging/LogWindow.h"
#include "views/ViewBase.h"

namespace {

using viewertest::processEventsUntil;
using viewertest::stubSet;

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new viewertest::StubProducerEnvironment);

using viewertest::loggedMessages;

// A folder named by CAMERA_LOSS_PICTURES gets pictures of what the tests show the user (the
// boxes, the window); none without it.
QString picturePath(const QString& name) {
    const QString folder = QString::fromLocal8Bit(qgetenv("CAMERA_LOSS_PICTURES"));
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

// Reads and closes every message box while it lives, as a user would.
struct BoxReader {
    struct Box {
        QMessageBox::Icon icon;
        QString text;
        QString details;
    };
    BoxReader() {
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            const QString picture = picturePath(QStringLiteral("box-%1.png").arg(++s_pictures));
            if (!picture.isEmpty()) box->grab().save(picture);
            boxes.push_back({box->icon(), box->text(), box->detailedText()});
            box->button(QMessageBox::Close)->click();
        });
        closer.start();
    }
    std::vector<Box> boxes;
    QTimer closer;
    static inline int s_pictures = 0;
};

enum class State { Grabbing, PausedForSettings, Idle };

TEST(CameraLoss, IsNoticedAndShownInEveryState) {
    const struct {
        const char* name;
        State state;
        bool notice;  // the producer gives notice of a lost device
    } cases[] = {
        {"grabbing", State::Grabbing, true},
        {"paused for a settings save", State::PausedForSettings, true},
        {"idle", State::Idle, true},
        {"paused for a settings save, no notice", State::PausedForSettings, false},
    };
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    CameraController& controller = CameraController::instance();
    // One window for all cases: the serializers keep the first main window as their parent.
    MainWindow window(nullptr, [] { return DeviceSelector::Descriptors{}; });
    // The failures of the lost camera would open modal boxes.
    QObject::disconnect(AsyncErrorQueue::instance(), nullptr, &window, nullptr);
    window.show();
    std::vector<ViewBase*> views;
    for (QMdiSubWindow* sub : window.mdiArea()->subWindowList())
        if (auto* view = qobject_cast<ViewBase*>(sub->widget())) views.push_back(view);
    ASSERT_FALSE(views.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stubSet("nolostevent", c.notice ? "0" : "1");
        window.logWindow()->onClearAll();
        controller.setCameraId(devices.front().uniqueName);
        ASSERT_TRUE(controller.isGrabbing());
        ASSERT_TRUE(processEventsUntil([&] {
            return std::all_of(views.begin(), views.end(), [](ViewBase* v) {
                return v->hasShownFrame() && !v->isMarkedSourceClosed();
            });
        }));

        SaveDialog* dialog = nullptr;
        QTemporaryDir folder;
        QObject pull;
        QStringList posted;
        QObject::connect(
            AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError, &pull,
            [&](AsyncErrorQueue::ErrorSeverity, const QString& message) { posted << message; });
        if (c.state == State::PausedForSettings) {
            QAction* save = DataSerializer::instance().saveAction();
            ASSERT_TRUE(processEventsUntil([&] { return save->isEnabled(); }));
            save->trigger();
            dialog = DataSerializer::instance().saveDialog();
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(dialog->checkBox(DataPersistence::DeviceSettings)->isChecked());
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEditFolder"))->setText(folder.path());
            // The cable comes out while the grab is stopped for the settings file.
            QObject::connect(&FeatureSerializer::instance(),
                             &FeatureSerializer::featureStreamSaveStarted, &pull,
                             [] { stubSet("lost", "1"); });
            dialog->startStopSaveSequence();
            ASSERT_TRUE(dialog->sequenceRunning());
        } else {
            if (c.state == State::Idle) controller.stopContinuousGrab();
            ASSERT_EQ(controller.isGrabbing(), c.state == State::Grabbing);
            stubSet("lost", "1");
        }

        const bool closed = processEventsUntil([&] { return !controller.isCameraOpen(); });
        EXPECT_TRUE(closed) << loggedMessages(window).join('|').toStdString();
        viewertest::drainEvents();
        for (ViewBase* view : views)
            EXPECT_TRUE(view->isMarkedSourceClosed()) << view->windowTitle().toStdString();
        if (dialog) {
            EXPECT_FALSE(dialog->sequenceRunning());
        }
        EXPECT_TRUE(processEventsUntil([&] {
            return loggedMessages(window).contains(QStringLiteral("Camera has been removed."));
        }));
        EXPECT_TRUE(controller.openCameraAction()->isEnabled());
        viewertest::drainEvents();
        EXPECT_FALSE(posted.contains(QStringLiteral("Failed to acquire images.")))
            << posted.join('|').toStdString();
        stubSet("lost", "0");
    }
    controller.shutDown();
    stubSet("nolostevent", "0");
}

// An Open while the camera is still off the network tells the user, in a box and the message
// log, which camera was not found; Open stays ready, and opens the camera once it is back.
// Its window comes after the loss cases' one, which the serializers keep as their parent; it
// saves nothing.
TEST(CameraLoss, AnOpenThatFindsNoCameraSaysSoAndCanBeTriedAgain) {
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    const DeviceLister::DeviceDescriptor camera = devices.front();
    CameraController& controller = CameraController::instance();
    MainWindow window(nullptr, [] { return DeviceSelector::Descriptors{}; });
    window.show();
    BoxReader reader;
    std::vector<BoxReader::Box>& boxes = reader.boxes;
    controller.setCameraId(camera.uniqueName);
    ASSERT_TRUE(controller.isCameraOpen());
    stubSet("lost", "1");
    ASSERT_TRUE(processEventsUntil([&] { return !controller.isCameraOpen(); }));
    stubSet("absent", "1");
    viewertest::drainEvents();
    boxes.clear();
    window.logWindow()->onClearAll();

    QAction* open = controller.openCameraAction();
    ASSERT_TRUE(open->isEnabled());
    open->trigger();
    const QString expected = QStringLiteral("Camera \"%1\" was not found.").arg(camera.displayName);
    EXPECT_TRUE(processEventsUntil([&] { return !boxes.empty(); })) << "no box";
    viewertest::drainEvents();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().text, expected);
    EXPECT_EQ(boxes.front().icon, QMessageBox::Critical);
    EXPECT_TRUE(loggedMessages(window).contains(
        QStringLiteral("%1 (Device ID: %2)").arg(expected, camera.uniqueName)))
        << loggedMessages(window).join('|').toStdString();
    EXPECT_FALSE(controller.isCameraOpen());
    EXPECT_TRUE(open->isEnabled());

    stubSet("absent", "0");
    stubSet("lost", "0");
    open->trigger();
    EXPECT_TRUE(controller.isCameraOpen());
    EXPECT_TRUE(controller.isGrabbing());
    viewertest::drainEvents();
    EXPECT_EQ(boxes.size(), 1u);
    reader.closer.stop();
    controller.shutDown();
}

// An Open with no camera chosen (none answered when the window started) looks for cameras as
// a rescan does and opens the one the chooser then shows; while none answers it says so, in
// one box and the message log. A camera found that refuses to open is reported as such, with
// the reason in the box's text.
TEST(CameraLoss, AnOpenWithNoCameraChosenLooksForOne) {
    stubSet("absent", "1");
    CameraController& controller = CameraController::instance();
    MainWindow window;  // the producer's cameras
    window.show();
    BoxReader reader;
    viewertest::drainEvents();
    const QComboBox* chooser = window.deviceSelector()->comboBox();
    ASSERT_EQ(chooser->currentText(), QStringLiteral("No camera found."));
    QAction* open = controller.openCameraAction();
    ASSERT_TRUE(open->isEnabled());

    open->trigger();
    EXPECT_TRUE(processEventsUntil([&] { return !reader.boxes.empty(); })) << "no box";
    viewertest::drainEvents();
    ASSERT_EQ(reader.boxes.size(), 1u);
    EXPECT_EQ(reader.boxes.front().text, QStringLiteral("No camera found."));
    EXPECT_TRUE(loggedMessages(window).contains(QStringLiteral("No camera found.")))
        << loggedMessages(window).join('|').toStdString();
    EXPECT_FALSE(controller.isCameraOpen());
    EXPECT_TRUE(open->isEnabled());

    // The camera is back but refuses to open: the open says so with the producer's reason in
    // the box's text, and no one says that no camera was found.
    stubSet("absent", "0");
    stubSet("fail", "IFOpenDevice");
    std::list<DeviceLister::DeviceDescriptor> devices;
    DeviceLister().EnumerateDevices(devices);
    ASSERT_FALSE(devices.empty());
    open->trigger();
    stubSet("fail", "");
    EXPECT_TRUE(processEventsUntil([&] { return reader.boxes.size() == 2; })) << "no box";
    viewertest::drainEvents();
    ASSERT_EQ(reader.boxes.size(), 2u);
    EXPECT_EQ(reader.boxes.back().text,
              QStringLiteral("Failed to open the camera.\nIFOpenDevice refused by the script."));
    EXPECT_TRUE(reader.boxes.back().details.isEmpty()) << reader.boxes.back().details.toStdString();
    EXPECT_FALSE(controller.isCameraOpen());
    EXPECT_EQ(chooser->currentText(), devices.front().displayName);

    open->trigger();
    EXPECT_TRUE(controller.isCameraOpen());
    EXPECT_TRUE(controller.isGrabbing());
    EXPECT_EQ(chooser->currentText(), devices.front().displayName);
    EXPECT_EQ(chooser->currentData().toString(), devices.front().uniqueName);
    EXPECT_FALSE(open->isEnabled());
    viewertest::drainEvents();
    EXPECT_EQ(reader.boxes.size(), 2u);
    reader.closer.stop();
    controller.shutDown();
}

// Cameras found after a start without one are told apart in the tool bar: the stub's two
// cameras are of one model, and each entry shows its camera's serial number, whole, however
// narrow the chooser was for "No camera found.".
TEST(CameraLoss, CamerasFoundAfterAStartWithoutOneAreToldApartInTheToolBar) {
    stubSet("absent", "1");
    CameraController& controller = CameraController::instance();
    MainWindow window;  // the producer's cameras
    window.resize(1200, 800);
    window.show();
    BoxReader reader;
    viewertest::drainEvents();
    QComboBox* chooser = window.deviceSelector()->comboBox();
    ASSERT_EQ(chooser->currentText(), QStringLiteral("No camera found."));

    stubSet("absent", "0");
    window.deviceSelector()->refreshAction()->trigger();
    ASSERT_EQ(chooser->count(), 2);
    QStringList texts;
    std::vector<QImage> pictures;
    for (int i = 0; i < chooser->count(); ++i) {
        chooser->setCurrentIndex(i);
        const QString text = chooser->currentText();
        texts << text;
        // The text fits the field the box draws it in, once the tool bar has made room.
        const auto fieldWidth = [&] {
            QStyleOptionComboBox option;
            option.initFrom(chooser);
            return chooser->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                 chooser)
                .width();
        };
        const int needed = chooser->fontMetrics().horizontalAdvance(text);
        EXPECT_TRUE(processEventsUntil([&] { return fieldWidth() >= needed; }, 10000))
            << text.toStdString() << ": " << fieldWidth() << " < " << needed;
        viewertest::drainEvents();
        pictures.push_back(chooser->grab().toImage());
        const QString picture = picturePath(QStringLiteral("selector-%1.png").arg(i));
        if (!picture.isEmpty()) window.grab().save(picture);
    }
    texts.sort();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].endsWith(QStringLiteral(" (CS00001)"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].endsWith(QStringLiteral(" (CS000010)"))) << texts[1].toStdString();
    EXPECT_TRUE(pictures[0] != pictures[1]) << "the chooser looks the same for both cameras";
    EXPECT_TRUE(reader.boxes.empty());
    reader.closer.stop();
    controller.shutDown();
}

}  // namespace
