// Evaluating a pick: the values of the picked pixel, the mean over its window, what the dock
// shows for them, following new frames (coalesced to the newest) and clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "ViewTestData.h"
#include "views/PickedPointInfoDock.h"
#include "views/PointPickingController.h"

using viewtest::kNaN;
using viewtest::makeFrame;
using viewtest::Pixel;

namespace {

// 12 x 10 pixels; pixel (c, r) at (c, r, 100 + c + 10 r) with intensity c + 16 r; pixels of
// column 11 and of row 9 have no point.
DepthDataSetPtr frame(float zShift = 0.0f) {
    // zShift moves only the valid pixels, which lets a test tell from z which frame was evaluated.
    // Pixels without a point still carry intensity 7, so the intensity can be checked where the
    // coordinates are NaN.
    return makeFrame(12, 10, [=](int c, int r) {
        if (c == 11 || r == 9) return Pixel{kNaN, kNaN, kNaN, 7};
        return Pixel{static_cast<float>(c), static_cast<float>(r), 100.0f + c + 10.0f * r + zShift,
                     static_cast<std::uint16_t>(c + 16 * r)};
    });
}

// The expected distance is the length of the vector from the origin to the pixel's point, not its
// z. For (3, 2) that is sqrt(9 + 4 + 123 * 123), about 123.05.
float distanceOf(int c, int r, float zShift = 0.0f) {
    const double z = 100.0 + c + 10.0 * r + zShift;
    return static_cast<float>(std::sqrt(double(c) * c + double(r) * r + z * z));
}

// Both lambdas capture this and are connected without a receiver object, so they run in the
// emitting thread and stay connected as long as the controller lives. A recorder must therefore
// stay at its address and must not be gone when the controller emits.
struct Recorder {
    std::vector<PickedPointInfo> infos;
    int cleared = 0;
    explicit Recorder(PointPickingController& controller) {
        QObject::connect(&controller, &PointPickingController::pickedPointInfoAvailable,
                         [this](PickedPointInfo i) { infos.push_back(i); });
        QObject::connect(&controller, &PointPickingController::pickedPointCleared,
                         [this] { ++cleared; });
    }
};

class FakeCamera : public QObject {
    Q_OBJECT
public:
    // The signal is emitted in the calling thread, which lets a test play the grab thread by
    // calling this from a std::thread.
    void emitFrame(DepthDataSetPtr d) { emit depthDataAvailable(std::move(d)); }
signals:
    void depthDataAvailable(DepthDataSetPtr data);
};

}  // namespace

TEST(PointPicking, MeanDistanceOverTheClippedWindow) {
    const DepthDataSetPtr data = frame();
    struct Case {
        unsigned u, v;
        // Both ends are inclusive.
        int c0, c1, r0, r1;  // the window's valid pixels
    };
    // The window reaches 4 pixels to each side and is cut at the frame's edge. Around (5, 5) it
    // covers columns 1 to 9 and rows 1 to 9, but row 9 has no points, leaving 9 x 8 = 72 values.
    // Around (10, 8) column 11 and row 9 drop out in the same way.
    for (const Case& c :
         {Case{0, 0, 0, 4, 0, 4}, Case{5, 5, 1, 9, 1, 8}, Case{10, 8, 6, 10, 4, 8}}) {
        double sum = 0;
        int count = 0;
        for (int col = c.c0; col <= c.c1; ++col)
            for (int row = c.r0; row <= c.r1; ++row) {
                sum += distanceOf(col, row);
                ++count;
            }
        EXPECT_NEAR(PointPickingController::computeMeanDistance(c.u, c.v, data), sum / count, 1e-2)
            << c.u << "," << c.v;
    }
    // A window without valid points has no mean.
    const DepthDataSetPtr empty = makeFrame(4, 4, [](int, int) {
        return Pixel{kNaN, kNaN, kNaN, 1};
    });
    EXPECT_TRUE(std::isnan(PointPickingController::computeMeanDistance(1, 1, empty)));
    EXPECT_TRUE(std::isnan(PointPickingController::computeMeanDistance(0, 0, nullptr)));
}

TEST(PointPicking, APickPublishesThePixelsValuesAndTheDockShowsThem) {
    PointPickingController controller;
    PickedPointInfoDock dock(QStringLiteral("Pixel Information"));
    // Everything here lives in one thread, so the signals are delivered directly and the dock is
    // already up to date when handlePointPicking returns; no events need processing before the
    // checks.
    QObject::connect(&controller, &PointPickingController::pickedPointInfoAvailable, &dock,
                     &PickedPointInfoDock::setPickedPointInfo);
    QObject::connect(&controller, &PointPickingController::pickedPointCleared, &dock,
                     &PickedPointInfoDock::clearPickedPoint);
    Recorder rec(controller);
    const DepthDataSetPtr data = frame();
    controller.handlePointPicking(3, 2, data);
    ASSERT_EQ(rec.infos.size(), 1u);
    const PickedPointInfo& info = rec.infos[0];
    EXPECT_EQ(info.column(), 3);
    EXPECT_EQ(info.row(), 2);
    EXPECT_EQ(info.point().z, 123.0f);
    EXPECT_EQ(info.intensity(), 3 + 32);
    EXPECT_EQ(info.confidence(), 0xFFFF) << "no confidence picture";
    EXPECT_FLOAT_EQ(info.distance(), distanceOf(3, 2));
    ASSERT_TRUE(controller.pickedPointInfo());
    using R = PickedPointInfoDock;
    EXPECT_EQ(dock.value(R::HorizontalPosition), QStringLiteral("3 px"));
    EXPECT_EQ(dock.value(R::VerticalPosition), QStringLiteral("2 px"));
    EXPECT_EQ(dock.value(R::Z), QStringLiteral("123 mm"));
    EXPECT_EQ(dock.value(R::Intensity), QStringLiteral("35 DN"));
    EXPECT_EQ(dock.value(R::Confidence), QStringLiteral("65535 DN"));
    // The distance of about 123.05 is shown without its fraction.
    EXPECT_EQ(dock.value(R::Distance), QStringLiteral("123 mm"));

    // A pixel without a point: its coordinates and distance are "N/A".
    controller.handlePointPicking(11, 0, data);
    // A pixel without a point still counts as a pick and is published, which makes it the second
    // entry in rec.infos.
    EXPECT_EQ(dock.value(R::X), QStringLiteral("N/A"));
    EXPECT_EQ(dock.value(R::Distance), QStringLiteral("N/A"));
    EXPECT_EQ(dock.value(R::Intensity), QStringLiteral("7 DN"));

    // Outside the frame: nothing changes.
    controller.handlePointPicking(12, 0, data);
    // Columns run from 0 to 11 and rows from 0 to 9, so 12 and 10 are the first values outside.
    controller.handlePointPicking(0, 10, data);
    controller.handlePointPicking(0, 0, nullptr);
    EXPECT_EQ(rec.infos.size(), 2u);

    controller.clearPickedPointAction()->trigger();
    EXPECT_EQ(rec.cleared, 1);
    EXPECT_FALSE(controller.pickedPointInfo());
    EXPECT_EQ(dock.value(R::HorizontalPosition), QString());
}

TEST(PointPicking, TheDockShowsEveryNonFiniteValueAsNotAvailable) {
    struct Case {
        float value;
        const char* shown;
    };
    // Fractions are cut towards zero, not rounded: -12.7 gives -12, and -0.5 gives 0 without a
    // minus sign. 1e10 is exact as a float but beyond the range of a 32-bit int, so the conversion
    // has to go through something wider.
    for (const Case& c :
         {Case{-12.7f, "-12 mm"}, Case{12.7f, "12 mm"}, Case{-0.5f, "0 mm"}, Case{kNaN, "N/A"},
          Case{INFINITY, "N/A"}, Case{-INFINITY, "N/A"}, Case{1e10f, "10000000000 mm"}})
        EXPECT_EQ(PickedPointInfoDock::millimetres(c.value), QString::fromLatin1(c.shown))
            << c.value;
    PickedPointInfoDock dock(QStringLiteral("Pixel Information"));
    dock.setPickedPointInfo(PickedPointInfo(1, 2, kNaN, kNaN, kNaN, 0xFFFF, 0xFFFF, kNaN, kNaN));
    EXPECT_EQ(dock.value(PickedPointInfoDock::MeanDistance), QStringLiteral("N/A"));
    EXPECT_EQ(dock.value(PickedPointInfoDock::Intensity), QStringLiteral("65535 DN"));
    // Had the dock accepted the negative column, X would now show the new coordinate 1 instead of
    // the N/A left by the previous call.
    dock.setPickedPointInfo(PickedPointInfo(-1, 2, 1, 1, 1, 1, 1, 1, 1));
    EXPECT_EQ(dock.value(PickedPointInfoDock::X), QStringLiteral("N/A")) << "-1 changes nothing";
}

TEST(PointPicking, NewFramesReevaluateThePickCoalescedToTheNewest) {
    PointPickingController controller;
    Recorder rec(controller);
    FakeCamera camera;
    controller.setCamera(&camera);
    camera.emitFrame(frame());  // nothing picked yet
    // Events are drained before the check so that an evaluation still waiting in the queue would
    // be noticed.
    viewertest::drainEvents();
    EXPECT_TRUE(rec.infos.empty());
    controller.handlePointPicking(4, 4, frame());
    // The pick itself is evaluated at once, from the frame passed in, without waiting for events
    // or for the camera.
    ASSERT_EQ(rec.infos.size(), 1u);

    // Many frames from the grab thread before the GUI thread gets round to them: one
    // evaluation, of the newest.
    std::thread grab([&] {
        for (int i = 1; i <= 200; ++i)
            camera.emitFrame(frame(static_cast<float>(i)));
    });
    // Joining before draining keeps this thread from handling events while the 200 frames arrive,
    // so the number of evaluations does not depend on timing.
    grab.join();
    viewertest::drainEvents();
    // One entry is from the pick and one stands for all 200 frames. The newest has zShift 200, so
    // z at (4, 4) is 100 + 4 + 40 + 200 = 344.
    ASSERT_EQ(rec.infos.size(), 2u);
    EXPECT_EQ(rec.infos.back().point().z, 100.0f + 4 + 40 + 200);

    // The pick is still set here, so only the removed camera can explain why the next frame adds
    // no entry.
    controller.removeCamera();
    camera.emitFrame(frame(500.0f));
    viewertest::drainEvents();
    EXPECT_EQ(rec.infos.size(), 2u);

    // The camera is attached again first, so that the silence afterwards comes from the cleared
    // pick and not from a missing connection.
    controller.setCamera(&camera);
    controller.clearPickedPoint();
    camera.emitFrame(frame(600.0f));
    viewertest::drainEvents();
    EXPECT_EQ(rec.infos.size(), 2u) << "a cleared pick follows no frames";
}

#include "PointPickingTest.moc"
