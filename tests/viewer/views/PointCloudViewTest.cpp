// The 3D view on an X server: what it draws (read back from the framebuffer), colour modes,
// keys, the marker, and picking by press and release. Also run at QT_SCALE_FACTOR=2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <osg/Point>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "QtTestSupport.h"
#include "ViewTestData.h"
#include "views/OSGWidget.h"
#include "views/PointCloudView.h"

using viewtest::kNaN;
using viewtest::makeFrame;
using viewtest::Pixel;

namespace {

constexpr int kW = 65, kH = 49;            // odd: the middle pixel is the scene's centre
constexpr int kCx = kW / 2, kCy = kH / 2;  // (32, 24)
// The brightest value sets the centre apart from its neighbours: in intensity mode it is drawn
// pure white.
constexpr std::uint16_t kCentreIntensity = 0xFFFF, kOtherIntensity = 0x4000;

// About a third of the inner pixels have no point, for example (2, 1) with the sum 3. Point
// numbers therefore differ from pixel numbers, and code that confuses them fails. The border stays
// whole so that the holes leave the cloud's extent unchanged.
bool isHole(int c, int r) {
    const bool border = c == 0 || r == 0 || c == kW - 1 || r == kH - 1;
    return !border && (c + r) % 3 == 0 && !(c == kCx && r == kCy);
}

// A flat grid at z = 1000 with holes; its middle point is the centre of the scene's bound.
// `extra` puts one more point into a hole pixel.
DepthDataSetPtr cloud(float offsetX = 0.0f, int extraC = -1, int extraR = -1, osg::Vec3f extra = {},
                      bool centreValid = true) {
    // The extra point is tested first because its pixel is a hole and would otherwise turn out
    // NaN. Without an offset the grid runs from (-320, -240) at pixel (0, 0) to (320, 240) at (64,
    // 48), with pixel (32, 24) at (0, 0, 1000).
    return makeFrame(kW, kH, [=](int c, int r) {
        if (c == extraC && r == extraR) return Pixel{extra.x(), extra.y(), extra.z(), 100};
        if (c == kCx && r == kCy && !centreValid) return Pixel{kNaN, kNaN, kNaN, 0};
        if (isHole(c, r)) return Pixel{kNaN, kNaN, kNaN, 0};
        const std::uint16_t i = (c == kCx && r == kCy) ? kCentreIntensity : kOtherIntensity;
        return Pixel{(c - kCx) * 10.0f + offsetX, (r - kCy) * 10.0f, 1000.0f, i};
    });
}

// Compares the shared pointers, so an equal but separate frame would not end the wait. A failed
// ASSERT leaves this helper but not the calling test, which goes on with the old picture.
void feed(PointCloudView& view, const DepthDataSetPtr& data) {
    view.setDepthData(data);
    ASSERT_TRUE(viewertest::processEventsUntil(
        [&] { return view.osgWidget()->currentDepthData() == data; }));
    viewertest::drainEvents();
}

// Pending repaints and input are handled first, so the picture shows the state after the last
// call. Its size is in device pixels, not in widget units.
QImage grab(PointCloudView& view) {
    viewertest::drainEvents();
    return view.osgWidget()->grabFramebuffer();
}

QColor centreOf(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Owns the view; the pointer from widget() is valid only as long as this object lives.
struct Shown {
    std::unique_ptr<PointCloudView> view;
    OSGWidget* widget() const { return view->osgWidget(); }
};

// Opens a view, waits for its window and feeds one frame. It uses EXPECT because ASSERT needs a
// function that returns void.
Shown show(int mode, const DepthDataSetPtr& data) {
    Shown s{std::make_unique<PointCloudView>(mode)};
    s.view->resize(320, 240);
    s.view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(s.view.get()));
    feed(*s.view, data);
    QTest::keyClick(s.widget(), Qt::Key_5);  // 5-pixel points: the centre covers its pixel
    return s;
}

// Alpha is set to 1, since the framebuffer comparison concerns the three colour channels alone.
QColor toColor(const osg::Vec4& v) {
    return QColor::fromRgbF(v.r(), v.g(), v.b(), 1.0);
}

// Float colours and the framebuffer's 8 bits may round differently, so each channel may be off by
// 2: 253 matches 255, 252 does not.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST(PointCloudView, TheCentrePointIsDrawnInItsColourAtTheCentre) {
    Shown s = show(PointCloudView::Intensity, cloud());
    const QImage image = grab(*s.view);
    const qreal dpr = s.widget()->devicePixelRatioF();
    // Under a scale factor of 2, a widget 320 units wide must give a picture of 640 pixels. A
    // scene drawn without the factor would fill just a part of it and miss the centre.
    EXPECT_EQ(image.width(), static_cast<int>(std::lround(s.widget()->width() * dpr)));
    EXPECT_EQ(centreOf(image), QColor(255, 255, 255)) << "the scene fills the widget";
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0)) << "the clear colour";
}

TEST(PointCloudView, ColourModes) {
    // Shifted to the side, the centre point's radial distance differs from its z.
    const DepthDataSetPtr data = cloud(600.0f);
    // The index map leads from a pixel, here 24 * 65 + 32 = 1592, to the number of its point. The
    // colour arrays are indexed by that number, which is smaller by the holes before the pixel.
    const unsigned centre = (*data->indexMap())[kCy * kW + kCx];
    struct Case {
        int mode;
        QColor expected;
    };
    // The centre point lies at (600, 0, 1000): its z is 1000, its radial distance sqrt(360000 +
    // 1000000), about 1166. Modes 0 and 7 are expected to leave the points white.
    const std::vector<Case> cases = {
        {PointCloudView::Intensity, toColor((*data->intensityColors())[centre])},
        {PointCloudView::DistanceRadial, toColor((*data->depthColors(true))[centre])},
        {PointCloudView::DistanceZ, toColor((*data->depthColors(false))[centre])},
        {0, QColor(255, 255, 255)},
        {7, QColor(255, 255, 255)},
    };
    // If both ramps gave the same colour here, a view that swapped the two modes would pass
    // unnoticed.
    ASSERT_NE(cases[1].expected, cases[2].expected) << "radial and z ramps must differ here";
    for (const Case& c : cases) {
        Shown s = show(c.mode, data);
        EXPECT_TRUE(near(centreOf(grab(*s.view)), c.expected))
            << "mode " << c.mode << ": " << centreOf(grab(*s.view)).name().toStdString()
            << " instead of " << c.expected.name().toStdString();
    }
}

TEST(PointCloudView, DigitsSizeThePointsAndOtherKeysReachTheCamera) {
    Shown s = show(PointCloudView::Intensity, cloud());
    grab(*s.view);
    // Read after a grab, so that the first frame has been drawn and the camera stands at its home.
    const osg::Matrixd home = s.widget()->camera()->getViewMatrix();
    // Gives -1 without a point attribute, a value that no digit can produce.
    auto pointSize = [&]() -> float {
        const auto* p = dynamic_cast<const osg::Point*>(
            s.widget()->pointStateSet()->getAttribute(osg::StateAttribute::POINT));
        return p ? p->getSize() : -1.0f;
    };
    EXPECT_EQ(pointSize(), 5.0f);
    // The manipulator itself binds 9 to a roll, so the view has to take the digit before it gets
    // there; the unchanged matrix below proves that it does.
    QTest::keyClick(s.widget(), Qt::Key_9);
    EXPECT_EQ(pointSize(), 9.0f);
    grab(*s.view);
    EXPECT_EQ(s.widget()->camera()->getViewMatrix(), home) << "digits never reach the camera";
    QTest::keyClick(s.widget(), Qt::Key_Left);
    grab(*s.view);
    EXPECT_NE(s.widget()->camera()->getViewMatrix(), home);
    QTest::keyClick(s.widget(), Qt::Key_Home);
    grab(*s.view);
    const osg::Matrixd back = s.widget()->camera()->getViewMatrix();
    // Home is computed anew and passes through floating-point steps, so the matrices are compared
    // with a tolerance, unlike the untouched one above.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back.ptr()[i], home.ptr()[i], 1e-6);
    // Zero switches the attribute off but leaves it in the state set. The pair must therefore
    // still exist, with the ON bit cleared in its second half.
    QTest::keyClick(s.widget(), Qt::Key_0);
    EXPECT_EQ(s.widget()->pointStateSet()->getAttributePair(osg::StateAttribute::POINT)->second &
                  osg::StateAttribute::ON,
              0u);
}

// A frame's points lie on its pixel grid. In a view larger than the grid, 1-pixel points leave
// gaps between them (a moiré); sized to the view they cover the middle of the cloud wholly, at
// every view size and after zooming in, until a digit key fixes the size.
TEST(PointCloudView, PointsAreSizedToTheViewUntilADigitPicksOne) {
    constexpr int w = 160, h = 120;
    // This grid has no holes, so a black pixel in the middle of the view can only be a gap between
    // points.
    const DepthDataSetPtr data = makeFrame(w, h, [](int c, int r) {
        return Pixel{(c - w / 2) * 10.0f, (r - h / 2) * 10.0f, 1000.0f, kOtherIntensity};
    });
    // Pixels of the clear colour in the middle of the view, where the cloud lies.
    auto gaps = [](const QImage& image) {
        // Looks at the middle quarter of each side, from 3/8 to 5/8: for a picture 960 wide these
        // are columns 360 to 599. The edges of the cloud stay well outside.
        int black = 0;
        for (int y = image.height() * 3 / 8; y < image.height() * 5 / 8; ++y)
            for (int x = image.width() * 3 / 8; x < image.width() * 5 / 8; ++x)
                if (image.pixelColor(x, y) == QColor(0, 0, 0)) ++black;
        return black;
    };
    auto pointSize = [](OSGWidget* widget) -> float {
        const auto* p = dynamic_cast<const osg::Point*>(
            widget->pointStateSet()->getAttribute(osg::StateAttribute::POINT));
        // Without an attribute OpenGL draws points of size 1, so that is what counts here.
        return p ? p->getSize() : 1.0f;
    };
    // Holds the size fitted in the previous view. The view sizes must therefore go from small to
    // large; the start of 0 lets the first one pass.
    float smallView = 0.0f;
    for (const QSize size : {QSize(240, 180), QSize(960, 720)}) {
        SCOPED_TRACE(size.width());
        PointCloudView view(0);  // white points
        view.resize(size);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        feed(view, data);
        EXPECT_EQ(gaps(grab(view)), 0);
        // Read after the grab, when the view has been drawn at its present size.
        const float fitted = pointSize(view.osgWidget());
        EXPECT_GT(fitted, smallView) << "a larger view has larger points";
        smallView = fitted;
        // Zooming and the fixed size are checked in the large view alone.
        if (size.width() < 960) continue;

        const QPoint middle(view.osgWidget()->width() / 2, view.osgWidget()->height() / 2);
        // Three notches of 120 units, each bringing the camera closer. The points move apart on
        // the screen, so a size kept from before could open gaps.
        for (int i = 0; i < 3; ++i) {
            QWheelEvent wheel(middle, view.osgWidget()->mapToGlobal(middle), QPoint(),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(view.osgWidget(), &wheel);
        }
        EXPECT_EQ(gaps(grab(view)), 0) << "zoomed";
        EXPECT_NE(pointSize(view.osgWidget()), fitted) << "zooming changes the spacing";

        QTest::keyClick(view.osgWidget(), Qt::Key_2);
        // Halving the view would change an automatic size, so the 2 shows that the digit has
        // switched the fitting off.
        view.resize(size / 2);
        grab(view);
        EXPECT_EQ(pointSize(view.osgWidget()), 2.0f) << "the size the user picked stays";
    }
}

TEST(PointCloudView, TheMarkerHidesOnAPixelWithoutAPointUntilTheNextPick) {
    Shown s = show(PointCloudView::Intensity, cloud());
    // The marker goes by the pixel, not by the coordinates, and is drawn in place of the white
    // centre point.
    s.view->setPickedPointInfo(PickedPointInfo(kCx, kCy, 0, 0, 1000, 0, 0xFFFF, 1000, 1000));
    EXPECT_EQ(centreOf(grab(*s.view)), QColor(255, 0, 0)) << "red marker in intensity mode";
    // The same cloud, but pixel (32, 24) is now NaN, so the marker has no point to sit on.
    feed(*s.view, cloud(0.0f, -1, -1, {}, false));
    EXPECT_EQ(centreOf(grab(*s.view)), QColor(0, 0, 0));
    EXPECT_FALSE(s.widget()->markerVisible());
    // The point is back and shows its own white. The marker must not return by itself; it takes a
    // new pick.
    feed(*s.view, cloud());
    EXPECT_EQ(centreOf(grab(*s.view)), QColor(255, 255, 255)) << "stays hidden";
    // Pixel (33, 24) is a hole of this cloud, as 57 is a multiple of 3. The marker is expected to
    // be switched on by the call itself, without a new frame.
    s.view->setPickedPointInfo(PickedPointInfo(kCx + 1, kCy, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(s.widget()->markerVisible());
    s.view->clearPickedPoint();
    EXPECT_FALSE(s.widget()->markerVisible());
}

namespace {
struct Picks {
    std::vector<std::pair<size_t, size_t>> pixels;
    std::vector<DepthDataSetPtr> data;
};
// The connection keeps a reference to the picks, so they must outlive the last pick or be
// disconnected first.
void record(PointCloudView& view, Picks& picks) {
    QObject::connect(&view, &ViewBase::pointPicked, [&](size_t u, size_t v, DepthDataSetPtr d) {
        picks.pixels.emplace_back(u, v);
        picks.data.push_back(d);
    });
}
// Buttons is the state after the event, so a release passes NoButton there, while button names the
// one that caused it.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons,
           Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
}  // namespace

TEST(PointCloudView, PressAndReleaseOnAPointPicksItsPixelADragNothing) {
    const DepthDataSetPtr data = cloud();
    Shown s = show(PointCloudView::Intensity, data);
    grab(*s.view);
    Picks picks;
    record(*s.view, picks);
    const QPoint centre(s.widget()->width() / 2, s.widget()->height() / 2);
    mouse(s.widget(), QEvent::MouseButtonPress, centre, Qt::LeftButton);
    mouse(s.widget(), QEvent::MouseButtonRelease, centre, Qt::NoButton);
    ASSERT_EQ(picks.pixels.size(), 1u);
    EXPECT_EQ(picks.pixels[0], (std::pair<size_t, size_t>(kCx, kCy)));
    // The same shared frame, so a receiver can look up the pixel in the data that was on the
    // screen.
    EXPECT_EQ(picks.data[0], data);

    s.view->enablePointPicking(false);
    mouse(s.widget(), QEvent::MouseButtonPress, centre, Qt::LeftButton);
    mouse(s.widget(), QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_EQ(picks.pixels.size(), 1u) << "picking off";
    // Must be on again, or the checks below would pass just because picking is off.
    s.view->enablePointPicking(true);

    mouse(s.widget(), QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // The pointer wanders off by (15, 5) and is released back at the start. Comparing just the
    // press and release positions would take this for a click.
    mouse(s.widget(), QEvent::MouseMove, centre + QPoint(15, 5), Qt::LeftButton, Qt::NoButton);
    mouse(s.widget(), QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_EQ(picks.pixels.size(), 1u) << "a drag picks nothing";

    // Beside the cloud: nothing.
    mouse(s.widget(), QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton);
    mouse(s.widget(), QEvent::MouseButtonRelease, {2, 2}, Qt::NoButton);
    EXPECT_EQ(picks.pixels.size(), 1u);
}

TEST(PointCloudView, TheFrontPointWins) {
    Shown s = show(PointCloudView::Intensity, cloud());
    grab(*s.view);
    // The inverse of the view matrix places the camera in the world, so its translation is the
    // eye.
    const osg::Vec3d eye = s.widget()->camera()->getInverseViewMatrix().getTrans();
    const osg::Vec3d centre(0.0, 0.0, 1000.0);
    osg::Vec3d dir = centre - eye;
    dir.normalize();
    constexpr int hc = 2, hr = 1;  // a hole pixel
    // The extra point needs a pixel without a point of its own; 2 + 1 = 3 makes (2, 1) one.
    ASSERT_TRUE(isHole(hc, hr));
    const QPoint middle(s.widget()->width() / 2, s.widget()->height() / 2);
    struct Case {
        const char* name;
        double along;  // the extra point's place on the line of sight, from the centre
        std::pair<size_t, size_t> expected;
    };
    for (const Case& c : {Case{"behind", 300.0, {kCx, kCy}}, Case{"in front", -300.0, {hc, hr}}}) {
        // Both points lie on one line of sight and fall on the same screen pixel. At +300 the
        // extra point is farther away and the centre wins; at -300 it is nearer and its pixel (2,
        // 1) wins, although it belongs to the grid's corner. The camera has to stay put when the
        // new frame arrives, or the points no longer line up.
        const osg::Vec3f extra(centre + dir * c.along);
        feed(*s.view, cloud(0.0f, hc, hr, extra));
        grab(*s.view);
        Picks picks;
        record(*s.view, picks);
        mouse(s.widget(), QEvent::MouseButtonPress, middle, Qt::LeftButton);
        mouse(s.widget(), QEvent::MouseButtonRelease, middle, Qt::NoButton);
        // The picks end with this round of the loop, so the connection that refers to them has to
        // go first.
        QObject::disconnect(s.view.get(), &ViewBase::pointPicked, nullptr, nullptr);
        ASSERT_EQ(picks.pixels.size(), 1u) << c.name;
        EXPECT_EQ(picks.pixels[0], c.expected) << c.name;
    }
}

TEST(PointCloudView, InputBeforeTheFirstFrameAndWithoutPointsChangesNothing) {
    PointCloudView view(PointCloudView::DistanceZ);
    view.resize(200, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // There is no scene yet, so keys and clicks have neither points to size nor anything to pick.
    QTest::keyClick(view.osgWidget(), Qt::Key_Left);
    QTest::keyClick(view.osgWidget(), Qt::Key_3);
    mouse(view.osgWidget(), QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    mouse(view.osgWidget(), QEvent::MouseButtonRelease, {10, 10}, Qt::NoButton);
    // A frame of 16 pixels, all NaN, holds no point to build a scene from. The view must stay
    // unready and show its clear colour.
    view.setDepthData(makeFrame(4, 4, [](int, int) { return Pixel{kNaN, kNaN, kNaN, 0}; }));
    viewertest::drainEvents();
    EXPECT_FALSE(view.osgWidget()->sceneReady());
    EXPECT_EQ(centreOf(view.osgWidget()->grabFramebuffer()), QColor(0, 0, 0));
}
