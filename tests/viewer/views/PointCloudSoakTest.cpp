// Frames into a 3D view from a worker thread for a bounded time (RG_SOAK_SECONDS, default
// 30): the resident memory after the warm-up third stays flat. The 5,000-frame soak is
// bench/views.
#include <gtest/gtest.h>

#include <QTest>
#include <QElapsedTimer>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "QtTestSupport.h"
#include "ViewTestData.h"
#include "views/OSGWidget.h"
#include "views/PointCloudView.h"

namespace {

constexpr int kDefaultSoakSeconds = 30;  // RG_SOAK_SECONDS

}  // namespace

// Under AddressSanitizer freed memory waits in a quarantine (256 MB by default) before it is
// reused, so resident memory climbs for hundreds of megabytes without any leak; on a loaded
// machine the warm-up third may draw too few frames to fill it. A small quarantine lets the
// flat line show. Without the sanitizer nothing calls this.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class FakeCamera : public QObject {
    Q_OBJECT
public:
    void emitFrame(DepthDataSetPtr d) { emit depthDataAvailable(std::move(d)); }
signals:
    void depthDataAvailable(DepthDataSetPtr data);
};

}  // namespace

TEST(PointCloudSoak, ResidentMemoryStaysFlatAfterWarmUp) {
    const char* env = std::getenv("RG_SOAK_SECONDS");
    const int seconds = env ? std::max(3, std::atoi(env)) : kDefaultSoakSeconds;
    PointCloudView view(PointCloudView::DistanceZ);
    view.resize(320, 240);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    FakeCamera camera;
    view.attachSource(&camera, &FakeCamera::depthDataAvailable);

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread grab([&] {
        for (long i = 0; !stop; ++i) {
            const float wave = static_cast<float>(i % 50);
            camera.emitFrame(viewtest::makeFrame(640, 480, [&](int c, int r) {
                if ((c * 7 + r * 3 + i) % 11 == 0)
                    return viewtest::Pixel{viewtest::kNaN, viewtest::kNaN, viewtest::kNaN, 0};
                return viewtest::Pixel{(c - 320) * 2.0f, (r - 240) * 2.0f, 900.0f + wave + c % 7,
                                       static_cast<std::uint16_t>(c * 97)};
            }));
            sent = i + 1;
        }
    });
    int frames = 0;
    DepthDataSetPtr last;
    long afterWarmUp = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (view.osgWidget()->currentDepthData() != last) {
            last = view.osgWidget()->currentDepthData();
            ++frames;
        }
        if (!afterWarmUp && timer.elapsed() > seconds * 1000 / 3) afterWarmUp = residentKiB();
    }
    const long atEnd = residentKiB();
    stop = true;
    grab.join();
    view.close();
    RecordProperty("frames_drawn", frames);
    RecordProperty("frames_sent", static_cast<int>(sent.load()));
    RecordProperty("rss_growth_kib", static_cast<int>(atEnd - afterWarmUp));
    EXPECT_GT(frames, 1);
    // One 640 x 480 frame with its colours is about 9 MB; a leak of frames would pass this
    // within a few frames.
    EXPECT_LT(atEnd - afterWarmUp, 48 * 1024)
        << "KiB after warm-up " << afterWarmUp << ", at the end " << atEnd;
}

#include "PointCloudSoakTest.moc"
