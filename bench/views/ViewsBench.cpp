// The data views under a 640 x 480 stream, on whatever OpenGL the X server offers (Mesa's
// software renderer under Xvfb):
//   DISPLAY=:N build/bin/views_bench [seconds per run] [soak frames] [frames/s]
// With RG_VIEWS_SCREENSHOTS set to a folder, the last picture of each view is saved there.
// A worker thread builds a new data set per frame at the camera's rate (default 30 frames/s),
// as the grab thread does, and emits it to the views attached to it; every view drops what it
// cannot draw. Figures: thread CPU per frame of each conversion beside a plain loop of the
// same mapping; frames/s drawn by a colour range map view alone, a 3D view alone beside a bare
// OpenSceneGraph viewer drawing the same points (three runs each, alternating) and both views
// together; milliseconds per 3D pick (press and release at the centre); resident memory over
// the soak (default 5,000 frames into a 3D view).
#include <QApplication>
#include <algorithm>
#include <cstring>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgViewer/Viewer>

#include "views/OSGWidget.h"
#include "views/OpenGLImageViewer.h"
#include "views/PointCloudView.h"
#include "views/RangeMapView.h"

namespace {

constexpr int kW = 640, kH = 480;

class Source : public QObject {
    Q_OBJECT
public:
    void emitFrame(DepthDataSetPtr d) { emit depthDataAvailable(std::move(d)); }
signals:
    void depthDataAvailable(DepthDataSetPtr data);
};

// A tilted, rippled plane with a hole pattern that moves from frame to frame: x, y, z per
// pixel and the intensity, as the camera delivers them.
struct RawFrame {
    std::vector<float> points = std::vector<float>(kW * kH * 3);
    std::vector<std::uint16_t> intensity = std::vector<std::uint16_t>(kW * kH);
};

void fillFrame(long i, RawFrame& raw) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            const std::size_t k = static_cast<std::size_t>(r) * kW + c;
            const bool hole = (c * 7 + r * 3 + i) % 13 == 0;
            raw.points[3 * k] = (c - kW / 2) * 3.0f;
            raw.points[3 * k + 1] = (r - kH / 2) * 3.0f;
            raw.points[3 * k + 2] =
                hole ? nan : 1500.0f + r * 2.0f + 40.0f * std::sin((c + i) * 0.05f);
            raw.intensity[k] = static_cast<std::uint16_t>((c * 100 + r * 37 + i * 11) & 0xFFFF);
        }
}

constexpr float kDepthMin = 0.0f, kDepthMax = 13325.0f;

DepthDataSetPtr makeFrame(long i) {
    static thread_local RawFrame raw;
    fillFrame(i, raw);
    return boost::make_shared<DepthDataSet>(kW, kH, raw.intensity.data(), nullptr,
                                            raw.points.data(), kDepthMin, kDepthMax);
}

// The plain loops a developer writes for each mapping, straight over the camera's arrays into
// fresh outputs: the peers of the data set's conversions.
std::uint32_t plainScaled(float z, float scale, double top) {
    const float offset = z - kDepthMin;
    const double product = static_cast<double>(offset) * scale;
    return offset > 0.0f ? static_cast<std::uint32_t>(product < top ? product : top) : 0u;
}

void plainRamp(std::uint32_t v, std::uint8_t* rgb) {
    const std::uint32_t level = (v >> 6) & 0xFFu;
    std::uint32_t o = (v >> 14) & 1u ? 0xFF00u | (255u - level) : (level << 8) | 0xFFu;
    if (v >> 15) o <<= 8;
    if (v == 0) o = 0;
    rgb[0] = static_cast<std::uint8_t>(o);
    rgb[1] = static_cast<std::uint8_t>(o >> 8);
    rgb[2] = static_cast<std::uint8_t>(o >> 16);
}

std::vector<std::uint8_t> plainGray(const RawFrame& raw) {
    std::vector<std::uint8_t> out(kW * kH);
    const float scale = 255.0f / (kDepthMax - kDepthMin);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(plainScaled(raw.points[3 * i + 2], scale, 255.0));
    return out;
}

std::vector<std::uint8_t> plainColor(const RawFrame& raw) {
    std::vector<std::uint8_t> out(kW * kH * 3);
    const float scale = 65535.0f / (kDepthMax - kDepthMin);
    for (std::size_t i = 0; i < kW * kH; ++i)
        plainRamp(plainScaled(raw.points[3 * i + 2], scale, 65535.0), &out[3 * i]);
    return out;
}

std::vector<osg::Vec4> plainIntensityColors(const RawFrame& raw, std::size_t count) {
    std::vector<osg::Vec4> out(count);
    std::size_t k = 0;
    for (std::size_t i = 0; i < kW * kH; ++i) {
        if (std::isnan(raw.points[3 * i + 2])) continue;
        const float g = static_cast<float>(raw.intensity[i] >> 8) * (1.0f / 255.0f);
        out[k++] = osg::Vec4(g, g, g, 1.0f);
    }
    return out;
}

std::vector<osg::Vec4> plainDepthColors(const RawFrame& raw, std::size_t count) {
    std::vector<osg::Vec4> out(count);
    const float scale = 65535.0f / (kDepthMax - kDepthMin);
    std::size_t k = 0;
    for (std::size_t i = 0; i < kW * kH; ++i) {
        const float z = raw.points[3 * i + 2];
        if (std::isnan(z)) continue;
        std::uint8_t rgb[3];
        plainRamp(plainScaled(z, scale, 65535.0), rgb);
        out[k++] = osg::Vec4(rgb[0] * (1.0f / 255.0f), rgb[1] * (1.0f / 255.0f),
                             rgb[2] * (1.0f / 255.0f), 1.0f);
    }
    return out;
}

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The camera's frame rate, at which the frame source is paced so that building frames does not
// compete with drawing them.
double g_rate = 30.0;

// Sleeps until frame `i` of a stream that started at `start` (steady clock) is due.
void waitForFrame(long i, std::chrono::steady_clock::time_point start) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(i / g_rate)));
}

// Streams into the views for `seconds` at the camera's rate; frames drawn per view.
std::vector<int> stream(const std::vector<ViewBase*>& views, double seconds, long* sentOut) {
    Source source;
    for (ViewBase* v : views)
        v->attachSource(&source, &Source::depthDataAvailable);
    std::vector<int> drawn(views.size(), 0);
    std::vector<QMetaObject::Connection> counters;
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (auto* pc = dynamic_cast<PointCloudView*>(views[i]))
            counters.push_back(QObject::connect(pc->osgWidget(), &QOpenGLWidget::frameSwapped,
                                                [&drawn, i] { ++drawn[i]; }));
        else if (auto* iv = dynamic_cast<ImageView2D*>(views[i]))
            counters.push_back(QObject::connect(iv->imageViewer(), &QOpenGLWidget::frameSwapped,
                                                [&drawn, i] { ++drawn[i]; }));
    }
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread grab([&] {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; !stop; ++i) {
            waitForFrame(i, start);
            source.emitFrame(makeFrame(i));
            sent = i + 1;
        }
    });
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    stop = true;
    grab.join();
    for (ViewBase* v : views)
        v->detachSource(&source);
    for (auto& c : counters)
        QObject::disconnect(c);
    if (sentOut) *sentOut = sent;
    return drawn;
}

// The 3D view's peer: a bare OpenSceneGraph viewer in a window of its own of the view's size
// on the same X server, drawing each frame's points with the same colours (depth colours in
// z), point primitive and state, seen through the view's own view and projection matrices,
// fed by the same paced source; each frame is drawn once when it arrives, as the view does.
// Frames drawn per second, or -1 without a window.
double bareOsg(double seconds, const osg::Matrixd& viewMatrix, const osg::Matrixd& projection,
               long* sentOut) {
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    // Beside the view's window, not over it.
    traits->x = kW;
    traits->y = 0;
    traits->width = kW;
    traits->height = kH;
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    osg::ref_ptr<osg::GraphicsContext> context =
        osg::GraphicsContext::createGraphicsContext(traits.get());
    if (!context) return -1;
    osgViewer::Viewer viewer;
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* camera = viewer.getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(0, 0, kW, kH);
    camera->setClearColor(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    camera->setProjectionMatrix(projection);
    camera->setViewMatrix(viewMatrix);
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::DrawArrays> draw = new osg::DrawArrays(GL_POINTS, 0, 0);
    geometry->addPrimitiveSet(draw.get());
    geometry->setDataVariance(osg::Object::DYNAMIC);
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    geode->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    viewer.setSceneData(geode.get());
    viewer.realize();

    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        osg::ref_ptr<osg::Vec3Array> points;
        osg::ref_ptr<osg::Vec4Array> colors;
    } slot;
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread source([&] {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; !stop; ++i) {
            waitForFrame(i, start);
            const DepthDataSetPtr d = makeFrame(i);
            osg::ref_ptr<osg::Vec4Array> colors = d->depthColors(false);
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.points = d->points();
                slot.colors = colors;
            }
            slot.ready.notify_one();
            sent = i + 1;
        }
    });
    int drawn = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000 && !viewer.done()) {
        osg::ref_ptr<osg::Vec3Array> points;
        osg::ref_ptr<osg::Vec4Array> colors;
        {
            std::unique_lock<std::mutex> lock(slot.mutex);
            slot.ready.wait_for(lock, std::chrono::milliseconds(50), [&] { return slot.points; });
            points.swap(slot.points);
            colors.swap(slot.colors);
        }
        if (!points) continue;
        geometry->setVertexArray(points.get());
        geometry->setColorArray(colors.get(), osg::Array::BIND_PER_VERTEX);
        draw->setCount(static_cast<GLsizei>(points->size()));
        draw->dirty();
        geometry->dirtyBound();
        viewer.frame();
        ++drawn;
    }
    stop = true;
    source.join();
    if (sentOut) *sentOut = sent;
    return drawn / seconds;
}

void screenshot(QOpenGLWidget* widget, const char* name) {
    const char* folder = std::getenv("RG_VIEWS_SCREENSHOTS");
    if (!folder) return;
    QCoreApplication::processEvents();
    widget->grabFramebuffer().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') +
                                   QLatin1String(name));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const long soakFrames = argc > 2 ? std::atol(argv[2]) : 5000;
    if (argc > 3) g_rate = std::max(1.0, std::atof(argv[3]));
    std::printf("views_bench: %dx%d frames, %.0f s per run, %u hardware threads\n", kW, kH, seconds,
                std::thread::hardware_concurrency());

    // Conversion CPU per frame, in this thread, on fresh data sets, beside the plain loop of
    // each mapping on the same frame; ours and the loop alternate, and their results must
    // agree bit for bit.
    {
        const int n = 61;
        const char* names[] = {"gray range map", "colour range map", "intensity colours",
                               "depth colours"};
        std::vector<double> ours[4], plain[4];
        bool same[4] = {true, true, true, true};
        RawFrame raw;
        for (int i = 0; i < n; ++i) {
            fillFrame(i, raw);
            for (int c = 0; c < 4; ++c) {
                const DepthDataSetPtr d = boost::make_shared<DepthDataSet>(
                    kW, kH, raw.intensity.data(), nullptr, raw.points.data(), kDepthMin, kDepthMax);
                const std::size_t count = d->points()->size();
                const void* result = nullptr;
                std::size_t bytes = 0;
                Image image;
                osg::ref_ptr<osg::Vec4Array> colors;
                std::vector<std::uint8_t> plainImage;
                std::vector<osg::Vec4> plainColors;
                auto runOurs = [&] {
                    const double t0 = threadCpuMs();
                    if (c == 0) image = d->rangeMapGray(false);
                    if (c == 1) image = d->rangeMapColor(false);
                    if (c == 2) colors = d->intensityColors();
                    if (c == 3) colors = d->depthColors(false);
                    ours[c].push_back(threadCpuMs() - t0);
                };
                auto runPlain = [&] {
                    const double t0 = threadCpuMs();
                    if (c == 0) plainImage = plainGray(raw);
                    if (c == 1) plainImage = plainColor(raw);
                    if (c == 2) plainColors = plainIntensityColors(raw, count);
                    if (c == 3) plainColors = plainDepthColors(raw, count);
                    plain[c].push_back(threadCpuMs() - t0);
                };
                if (i % 2) {
                    runOurs();
                    runPlain();
                } else {
                    runPlain();
                    runOurs();
                }
                if (c < 2) {
                    result = image.data();
                    bytes = image.byteCount();  // rows of 640 pixels carry no fill bytes
                    same[c] = same[c] && bytes == plainImage.size() &&
                              std::memcmp(result, plainImage.data(), bytes) == 0;
                } else {
                    same[c] = same[c] && colors->size() == plainColors.size() &&
                              std::memcmp(&colors->front(), plainColors.data(),
                                          plainColors.size() * sizeof(osg::Vec4)) == 0;
                }
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // The ratio is the median of each frame's pair, which a load that drifts over the
        // run moves less than the medians of either side.
        std::printf(
            "conversion CPU per frame (%d frames): ours median ms, plain loop median ms, "
            "median of the frames' ratios (quartiles), same result\n",
            n);
        for (int c = 0; c < 4; ++c) {
            std::vector<double> ratios;
            for (int i = 0; i < n; ++i)
                ratios.push_back(ours[c][i] / plain[c][i]);
            std::sort(ratios.begin(), ratios.end());
            std::printf("  %-18s %7.3f %7.3f %6.2fx (%.2f-%.2f) %s\n", names[c], median(ours[c]),
                        median(plain[c]), ratios[n / 2], ratios[n / 4], ratios[3 * n / 4],
                        same[c] ? "yes" : "NO");
        }
    }

    auto run = [&](const char* name, const std::vector<ViewBase*>& views) {
        long sent = 0;
        const std::vector<int> drawn = stream(views, seconds, &sent);
        std::printf("%-28s sent %.1f frames/s;", name, sent / seconds);
        for (std::size_t i = 0; i < drawn.size(); ++i)
            std::printf(" view %zu drew %.1f frames/s;", i + 1, drawn[i] / seconds);
        std::printf("\n");
    };
    {
        RangeMapView view(true, false);
        view.resize(kW, kH);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
        view.zoom100();
        run("colour range map 640x480:", {&view});
        screenshot(view.imageViewer(), "rangemap.png");
    }
    {
        PointCloudView view(PointCloudView::DistanceZ);
        view.resize(kW, kH);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
        // Beside its peer, alternating, three runs each: frames drawn per second and process
        // CPU per frame drawn (the paced source's frames included in both).
        std::vector<double> ratios;
        for (int r = 0; r < 3; ++r) {
            long sent = 0, peerSent = 0;
            double c0 = processCpuMs();
            const int drawn = stream({&view}, seconds, &sent)[0];
            double c1 = processCpuMs();
            const osg::Camera* camera = view.osgWidget()->camera();
            const double peer =
                bareOsg(seconds, camera->getViewMatrix(), camera->getProjectionMatrix(), &peerSent);
            double c2 = processCpuMs();
            const double ours = drawn / seconds;
            if (peer < 0) {
                std::printf(
                    "3D view 640x480: drew %.1f frames/s of %.1f sent; no window for "
                    "the bare OpenSceneGraph peer\n",
                    ours, sent / seconds);
                break;
            }
            ratios.push_back(ours / peer);
            std::printf(
                "3D view 640x480 run %d: ours %.1f frames/s (%.1f ms CPU per frame), bare "
                "OpenSceneGraph %.1f frames/s (%.1f ms CPU per frame), %.1f frames/s sent; "
                "ratio %.2f\n",
                r + 1, ours, (c1 - c0) / std::max(drawn, 1), peer,
                (c2 - c1) / std::max(peer * seconds, 1.0), sent / seconds, ours / peer);
        }
        if (!ratios.empty()) {
            std::sort(ratios.begin(), ratios.end());
            std::printf("3D view / bare OpenSceneGraph: median %.2f, %.2f to %.2f\n",
                        ratios[ratios.size() / 2], ratios.front(), ratios.back());
        }
        screenshot(view.osgWidget(), "pointcloud.png");

        // Picks at the centre of the last frame.
        const int picks = 50;
        int found = 0;
        QObject::connect(&view, &ViewBase::pointPicked,
                         [&](size_t, size_t, DepthDataSetPtr) { ++found; });
        QWidget* w = view.osgWidget();
        const QPoint c(w->width() / 2, w->height() / 2);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < picks; ++i) {
            QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
        std::printf("3D pick on %dx%d points: %.2f ms per pick (%d of %d found a point)\n", kW, kH,
                    t.nsecsElapsed() / 1e6 / picks, found, picks);
    }
    {
        RangeMapView view2d(true, false);
        PointCloudView view3d(PointCloudView::DistanceZ);
        view2d.resize(kW, kH);
        view3d.resize(kW, kH);
        view2d.show();
        view3d.show();
        (void)QTest::qWaitForWindowExposed(&view3d);
        view2d.zoom100();
        run("2D and 3D views together:", {&view2d, &view3d});
    }
    if (soakFrames > 0) {
        PointCloudView view(PointCloudView::Intensity);
        view.resize(kW, kH);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
        Source source;
        view.attachSource(&source, &Source::depthDataAvailable);
        long drawn = 0, warm = 0;
        QObject::connect(view.osgWidget(), &QOpenGLWidget::frameSwapped, [&] { ++drawn; });
        // Fed at the view's own pace: the next frame goes once the previous one was drawn.
        long fed = 0;
        QElapsedTimer t;
        t.start();
        while (drawn < soakFrames) {
            if (fed <= drawn) source.emitFrame(makeFrame(fed++));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (drawn == soakFrames / 10 && warm == 0) warm = residentMiB();
        }
        std::printf(
            "soak: %ld frames into a 3D view in %.1f s; resident %ld MiB after %ld "
            "frames, %ld MiB at the end\n",
            drawn, t.elapsed() / 1e3, warm, soakFrames / 10, residentMiB());
    }
    return 0;
}

#include "ViewsBench.moc"
