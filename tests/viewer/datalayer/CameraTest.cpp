// The viewer's camera against the tests' GenTL producer (two scripted cameras on the
// simulated camera's registers): start-up and device list, open and close, frames arriving as
// depth data sets, a camera pulled during a grab, a grab failure posted (and the ends of a grab
// that are none), and the part checks as a table of synthetic results.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "StubProducerEnvironment.h"
#include "QtTestSupport.h"
#include "base/AsyncErrorQueue.h"
#include "consumer/LibrarySearch.h"
#include "datalayer/Camera.h"
#include "datalayer/CameraExceptions.h"
#include "datalayer/DataLayer.h"
#include "datalayer/DeviceLister.h"
#include "datalayer/FeaturePersistence.h"
#include "datalayer/PartCheck.h"
#include "StubProducerKnobs.h"

using GenTLConsumerHelper::PartInfo;

namespace {

using viewertest::stubSet;

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new viewertest::StubProducerEnvironment);

std::list<DeviceLister::DeviceDescriptor> devices() {
    std::list<DeviceLister::DeviceDescriptor> list{{QStringLiteral("old"), QStringLiteral("x")}};
    DeviceLister().EnumerateDevices(list);
    return list;
}

// Counts data sets where they are emitted, in the grab thread.
struct Receiver {
    explicit Receiver(Camera& camera) {
        QObject::connect(
            &camera, &Camera::depthDataAvailable, &camera,
            [this](DepthDataSetPtr set) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_last = set;
                ++m_count;
            },
            Qt::DirectConnection);
    }
    int count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    DepthDataSetPtr last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    std::mutex m_mutex;
    DepthDataSetPtr m_last;
    int m_count = 0;
};

// Counts the camera's removal reports where they are made (any thread).
struct Removals {
    explicit Removals(Camera& camera) {
        QObject::connect(
            &camera, &Camera::removed, &camera, [this](Camera*) { ++m_count; },
            Qt::DirectConnection);
    }
    int count() const { return m_count.load(); }
    std::atomic<int> m_count{0};
};

TEST(CameraTest, StartUpListsCamerasAndRefusesASecondInit) {
    EXPECT_FALSE(DataLayer::init());
    const auto list = devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list.front().uniqueName, list.back().uniqueName);
    EXPECT_FALSE(list.front().displayName.isEmpty());
    EXPECT_EQ(QMetaType::type("DepthDataSetPtr"), qMetaTypeId<DepthDataSetPtr>());
}

TEST(CameraTest, OpenGrabStopClose) {
    const QString id = devices().front().uniqueName;
    // An open that finds no such camera says so, naming it by its id (never opened, it has no
    // display name yet), or saying that none is chosen.
    const QString otherId = id.toLower() == id ? id.toUpper() : id.toLower();
    for (const auto& [name, message] :
         {std::pair{otherId, QStringLiteral("Camera \"%1\" was not found.").arg(otherId)},
          std::pair{QString(), QStringLiteral("No camera found.")}}) {
        QSignalSpy posted(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError);
        Camera other(name);
        EXPECT_FALSE(other.open());
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return posted.count() >= 1; }));
        EXPECT_EQ(posted.first().at(1).toString(), message);
        EXPECT_EQ(posted.first().at(3).toString(), QStringLiteral("Camera"));
    }
    Camera never(QStringLiteral("never opened"));
    never.close();

    Camera camera(id);
    ASSERT_TRUE(camera.open());
    EXPECT_TRUE(camera.open());
    EXPECT_TRUE(camera.isOpen());
    EXPECT_EQ(Camera::getNodeMapType(nullptr), ENodeMapType::nmtUnknown);
    EXPECT_EQ(Camera::getNodeMapType(camera.getDataStreamNodeMap()->GetNode("Root")),
              ENodeMapType::nmtDataStream);
    EXPECT_EQ(Camera::getNodeMapType(camera.getDeviceNodeMap()->GetNode("DepthMax")),
              ENodeMapType::nmtDevice);
    EXPECT_NE(camera.getModelName(), "N/A");

    // "Rectification" tells the range views whether values are radial: "Off" is what the
    // process starts from, so only a change away from it and back is announced.
    std::vector<bool> radial;
    QObject::connect(
        &camera, &Camera::useRadialDistances, &camera, [&](bool value) { radial.push_back(value); },
        Qt::DirectConnection);
    for (const char* value : {"Off", "On", "On", "Off"})
        ASSERT_TRUE(FeaturePersistence::writeTextFeature(camera.getDeviceNodeMap(), "Rectification",
                                                         value));
    EXPECT_EQ(radial, (std::vector<bool>{false, true}));
    EXPECT_TRUE(Camera::radialDistancesInUse());
    ASSERT_TRUE(
        FeaturePersistence::writeTextFeature(camera.getDeviceNodeMap(), "Rectification", "On"));
    EXPECT_FALSE(Camera::radialDistancesInUse());  // what a range view opened now starts with
    ASSERT_TRUE(
        FeaturePersistence::writeTextFeature(camera.getDeviceNodeMap(), "Rectification", "Off"));

    // Feature files of the three maps; a file that cannot be written is reported.
    QSignalSpy errors(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError);
    const QByteArray file = (viewertest::testFolder() + QStringLiteral("/cam.lfs")).toUtf8();
    camera.saveFeatures(file.constData());
    camera.loadFeatures(file.constData());
    camera.saveFeatures("/nonexistent-folder/cam.lfs");
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return errors.count() >= 1; }));
    viewertest::drainEvents();
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(
        errors.first().at(1).toString(),
        QStringLiteral("Failed to save the camera settings to file /nonexistent-folder/cam.lfs."));
    EXPECT_EQ(errors.first().at(4).toString(), QStringLiteral("Camera::saveFeatures"));

    // A load reports what happened, once: a file of another model is applied, and the warning
    // names both models; a file of header lines only is refused.
    QFile saved(QString::fromUtf8(file));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    saved.close();
    const QStringList lines = text.split('\n');
    const int device = lines.indexOf(QRegularExpression("^# Device: .* version .*"));
    ASSERT_GE(device, 0) << text.toStdString();
    const QString fileModel = QStringLiteral("Elsewhere other-model");
    QStringList otherModel = lines;
    otherModel[device] =
        "# Device: " + fileModel + lines[device].mid(lines[device].indexOf(" version "));
    const struct {
        const char* name;
        QString content;
        int severity;
        QStringList expected;  // in the message
        const char* detail;    // in the details
    } loads[] = {
        {"other model",
         otherModel.join('\n'),
         AsyncErrorQueue::Warning,
         {"Loaded the camera settings from file",
          "The file was saved from a camera \"" + fileModel + "\"; this camera is \""},
         ""},
        {"header only",
         lines.mid(0, 3).join('\n') + '\n',
         AsyncErrorQueue::Error,
         {"Failed to read the camera settings from file " + viewertest::testFolder() +
          "/load.lfs."},
         "The file holds no camera settings; nothing was loaded."},
    };
    for (const auto& load : loads) {
        errors.clear();
        const QString name = viewertest::testFolder() + QStringLiteral("/load.lfs");
        QFile written(name);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        written.write(load.content.toUtf8());
        written.close();
        camera.loadFeatures(name.toUtf8().constData());
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return errors.count() >= 1; }))
            << load.name;
        viewertest::drainEvents();
        ASSERT_EQ(errors.count(), 1) << load.name;
        EXPECT_EQ(errors.first().at(0).value<AsyncErrorQueue::ErrorSeverity>(), load.severity)
            << load.name;
        const QString message = errors.first().at(1).toString();
        for (const QString& part : load.expected)
            EXPECT_TRUE(message.contains(part)) << load.name << ": " << message.toStdString();
        EXPECT_TRUE(errors.first().at(2).toString().contains(load.detail)) << load.name;
    }

    Receiver receiver(camera);
    ASSERT_TRUE(camera.startContinuousGrab());
    EXPECT_TRUE(camera.isGrabbing());
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return receiver.count() >= 3; }));
    camera.stopContinuousGrab();
    EXPECT_FALSE(camera.isGrabbing());
    const int stopped = receiver.count();
    const DepthDataSetPtr set = receiver.last();
    ASSERT_TRUE(set);
    EXPECT_GT(set->width(), 0u);
    EXPECT_GT(set->height(), 0u);
    EXPECT_EQ(set->indexMap()->size(), std::size_t(set->width()) * set->height());
    EXPECT_FALSE(set->intensityImage().isNull());
    EXPECT_TRUE(set->confidenceImage().isNull());
    viewertest::drainEvents();
    EXPECT_EQ(receiver.count(), stopped);

    // A second grab on the same camera, then closing while it runs.
    ASSERT_TRUE(camera.startContinuousGrab());
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return receiver.count() >= stopped + 2; }));
    camera.close();
    EXPECT_FALSE(camera.isGrabbing());
    EXPECT_FALSE(camera.isOpen());
    viewertest::drainEvents();
}

// A failed Open says in one sentence that it failed, then its reason once: not the helper's
// step, nor the producer's guess, which a camera that never answered contradicts, nor its
// status number. The producer's texts are the real producer's for these failures.
TEST(CameraTest, AFailedOpenSaysWhatFailedThenTheReasonOnce) {
    const QString id = devices().front().uniqueName;
    const std::string producer = "Failed to open 'Norvex vireo-3d-640  (CS000001)'. ";
    const struct {
        const char* name;
        const char* failing;  // the producer's function that fails
        GC_ERROR code;
        std::string text;  // the producer's last error; empty: the stub's own words
        const char* reason;
    } cases[] = {
        {"a camera that never answers", "IFOpenDevice", GC_ERR_NOT_AVAILABLE,
         producer +
             "The device is not reachable or controlled by another application. Err: No answer "
             "came from the camera (it did not refuse: every attempt went unanswered) "
             "(0xE101800B)",
         "No answer came from the camera (it did not refuse: every attempt went unanswered)."},
        {"a camera another application controls", "IFOpenDevice", GC_ERR_RESOURCE_IN_USE,
         producer +
             "The device is controlled by another application. Err: The camera refused: access "
             "is denied (another application controls the camera) (0xE1018006)",
         "The camera refused: access is denied (another application controls the camera)."},
        {"access denied without a text of its own", "IFOpenDevice", GC_ERR_ACCESS_DENIED,
         "Requested operation is not allowed", "Requested operation is not allowed."},
        {"another failure", "IFOpenDevice", GC_ERR_ERROR, "",
         "IFOpenDevice refused by the script."},
        {"a later step", "DevGetPort", GC_ERR_ERROR, "",
         "Failed to retrieve port from producer: DevGetPort refused by the script."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stubSet("fail", c.failing);
        stubSet("failwith", c.text.empty() ? "" : (std::to_string(c.code) + ' ' + c.text).c_str());
        QSignalSpy posted(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError);
        Camera camera(id);
        EXPECT_FALSE(camera.open());
        stubSet("fail", "");
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return posted.count() >= 1; }));
        viewertest::drainEvents();
        ASSERT_EQ(posted.count(), 1);
        EXPECT_EQ(posted.first().at(0).value<AsyncErrorQueue::ErrorSeverity>(),
                  AsyncErrorQueue::Error);
        EXPECT_EQ(posted.first().at(1).toString().toStdString(),
                  std::string("Failed to open the camera.\n") + c.reason);
        EXPECT_EQ(posted.first().at(2).toString(), QString());
        EXPECT_EQ(posted.first().at(3).toString(), QStringLiteral("Camera"));
        EXPECT_FALSE(camera.isOpen());
        // The camera itself is sound: the next Open takes it.
        EXPECT_TRUE(camera.open());
        camera.close();
    }
    stubSet("failwith", "");
    // A producer that gives no reason leaves the helper's own words.
    EXPECT_EQ(openFailureReason(QStringLiteral("Failed to open device (Unknown reason).")),
              QStringLiteral("The reason is unknown."));
}

// A pulled camera is reported once, whether a port access finds it removed first (the
// producer's "not available") or it only stops answering (a communication error to the
// producer, as a pulled cable is) and the presence check after a grab timeout finds it gone.
TEST(CameraTest, PulledCameraEndsTheGrabAndIsReportedOnce) {
    struct Case {
        const char* name;
        bool removedFirst;
    };
    for (const Case& c : {Case{"removed, then silent", true}, Case{"silent only", false}}) {
        SCOPED_TRACE(c.name);
        Camera camera(devices().front().uniqueName);
        ASSERT_TRUE(camera.open());
        Removals removed(camera);
        Receiver receiver(camera);
        ASSERT_TRUE(camera.startContinuousGrab());
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return receiver.count() >= 1; }));
        if (c.removedFirst) {
            // The next register access (here a feature read past the cache in the GUI thread)
            // finds the camera removed.
            stubSet("gone", "1");
            GenApi::CValuePtr feature = camera.getDeviceNodeMap()->GetNode("DeviceCalibOffset");
            EXPECT_ANY_THROW(feature->ToString(false, true));
            EXPECT_EQ(removed.count(), 1);
        }
        stubSet("lost", "1");
        // The grab ends by itself and its thread deletes itself; the camera forgets both.
        EXPECT_TRUE(viewertest::processEventsUntil([&] { return !camera.isGrabbing(); }));
        EXPECT_EQ(removed.count(), 1);
        EXPECT_FALSE(camera.isConnected());
        viewertest::drainEvents();
        camera.stopContinuousGrab();
        camera.close();
        stubSet("lost", "0");
        stubSet("gone", "0");
    }
}

// A start that fails, and a wait for buffers that fails every time: each ends the grab with
// one posted error rather than a grab that never ends.
TEST(CameraTest, GrabFailureIsPosted) {
    Camera camera(devices().back().uniqueName);
    ASSERT_TRUE(camera.open());
    for (const char* failing : {"DSStartAcquisition", "EventGetData"}) {
        SCOPED_TRACE(failing);
        QSignalSpy errors(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError);
        stubSet("fail", failing);
        ASSERT_TRUE(camera.startContinuousGrab());
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return errors.count() >= 1; }));
        EXPECT_EQ(errors.first().at(1).toString(), QStringLiteral("Failed to acquire images."));
        EXPECT_EQ(errors.first().at(3).toString(), QStringLiteral("Camera"));
        EXPECT_EQ(errors.first().at(4).toString(), QStringLiteral("GrabThread::run"));
        EXPECT_TRUE(viewertest::processEventsUntil([&] { return !camera.isGrabbing(); }));
        stubSet("fail", "");
        // The camera grabs again after the failure.
        Receiver receiver(camera);
        ASSERT_TRUE(camera.startContinuousGrab());
        EXPECT_TRUE(viewertest::processEventsUntil([&] { return receiver.count() >= 1; }));
        camera.stopContinuousGrab();
    }
    camera.close();
}

// How a grab ends decides whether it is posted: a camera gone when the grab restarts (as after
// a settings save) is reported once, as its removal, and a stop asked for is the user's own;
// only a grab that fails with the camera there tells of "Failed to acquire images.".
TEST(CameraTest, OnlyAGrabFailureOfAPresentCameraIsPosted) {
    enum class End { LostBeforeRestart, RemovedBeforeRestart, StopAskedAsQueueFails, QueueFails };
    const struct {
        const char* name;
        End end;
        bool posted;
        int removed;
    } cases[] = {
        {"camera lost before the restart", End::LostBeforeRestart, false, 1},
        {"camera removed before the restart", End::RemovedBeforeRestart, false, 1},
        {"stop asked as a buffer fails to queue", End::StopAskedAsQueueFails, false, 0},
        {"a buffer fails to queue, camera there", End::QueueFails, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(devices().front().uniqueName);
        ASSERT_TRUE(camera.open());
        Removals removed(camera);
        // The queue failure comes right after the first frame, in the grab thread, where a stop
        // (its interruption request) may arrive just before it.
        std::atomic<bool> scripted{false};
        QObject::connect(
            &camera, &Camera::depthDataAvailable, &camera,
            [&](DepthDataSetPtr) {
                if (scripted.exchange(true)) return;
                if (c.end == End::StopAskedAsQueueFails)
                    QThread::currentThread()->requestInterruption();
                stubSet("fail", "DSQueueBuffer");
            },
            Qt::DirectConnection);
        if (c.end == End::LostBeforeRestart) stubSet("lost", "1");
        if (c.end == End::RemovedBeforeRestart) stubSet("gone", "1");
        if (c.end == End::LostBeforeRestart || c.end == End::RemovedBeforeRestart) scripted = true;
        QSignalSpy errors(AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError);
        QSignalSpy ended(&camera, &Camera::grabEnded);
        ASSERT_TRUE(camera.startContinuousGrab());
        ASSERT_TRUE(viewertest::processEventsUntil([&] { return ended.count() == 1; }));
        viewertest::drainEvents();
        QStringList posted;
        for (const QList<QVariant>& error : errors)
            posted << error.at(1).toString();
        EXPECT_EQ(posted.contains(QStringLiteral("Failed to acquire images.")), c.posted)
            << posted.join('|').toStdString();
        EXPECT_EQ(removed.count(), c.removed);
        stubSet("fail", "");
        stubSet("lost", "0");
        stubSet("gone", "0");
        camera.close();
    }
}

TEST(CameraTest, PartChecks) {
    std::vector<std::uint8_t> points(4 * 3 * 12), intensity(4 * 3 * 2);
    auto good = [&] {
        PartInfo p0;
        p0.m_data = points.data();
        p0.m_size = points.size();
        p0.m_width = 4;
        p0.m_height = 3;
        p0.m_pixelFormat = PartCheck::kCoord3D_ABC32f;
        PartInfo p1 = p0;
        p1.m_data = intensity.data();
        p1.m_size = intensity.size();
        p1.m_pixelFormat = PartCheck::kMono16;
        return std::vector<PartInfo>{p0, p1};
    };
    const std::size_t huge = std::size_t(1) << 62;
    struct Case {
        const char* name;
        std::function<void(std::vector<PartInfo>&)> change;
        bool accepted;
    } cases[] = {
        {"good", [](auto&) {}, true},
        {"one part", [](auto& p) { p.pop_back(); }, false},
        {"points in another format", [](auto& p) { p[0].m_pixelFormat = PartCheck::kMono16; },
         false},
        {"upper half of the format", [](auto& p) { p[0].m_pixelFormat |= 1ull << 32; }, false},
        {"points size", [](auto& p) { p[0].m_size -= 12; }, false},
        {"zero width",
         [](auto& p) {
             p[0].m_width = p[1].m_width = 0;
             p[0].m_size = 0;
             p[1].m_size = 0;
         },
         false},
        // 2^62 x 4 x 12 wraps to 0 in 64 bits: a size of 0 must not pass.
        {"overflowing",
         [&](auto& p) {
             p[0].m_width = p[1].m_width = huge;
             p[0].m_height = p[1].m_height = 4;
             p[0].m_size = p[1].m_size = 0;
         },
         false},
        {"no point data", [](auto& p) { p[0].m_data = nullptr; }, false},
        {"no intensity data", [](auto& p) { p[1].m_data = nullptr; }, false},
        {"intensity format", [](auto& p) { p[1].m_pixelFormat = 0x01080001; }, false},
        {"intensity height",
         [](auto& p) {
             p[1].m_height = 2;
             p[1].m_size = 16;
         },
         false},
        {"intensity size", [](auto& p) { p[1].m_size += 2; }, false},
    };
    for (const Case& c : cases) {
        auto parts = good();
        c.change(parts);
        EXPECT_EQ(PartCheck::checkPartConsistency(parts), c.accepted) << c.name;
    }
}

}  // namespace
