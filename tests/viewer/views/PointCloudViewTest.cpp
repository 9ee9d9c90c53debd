// The 3D view on an X server: what it draws (read back from the framebuffer), colour modes,
// keys, the marker, and picking by press and release. Also run at QT_SCALE_FACTOR=2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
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
constexpr std::uint16_t kCentreIntensity = 0xFFFF, kOtherIntensity = 0x4000;

bool isHole(int c, int r) {
    const bool border = c == 0 || r == 0 || c == kW - 1 || r == kH - 1;
    return !border && (c + r) % 3 == 0 && !(c == kCx && r == kCy);
}

// A flat grid at z = 1000 with holes; its middle point is the centre of the scene's bound.
// `extra` puts one more point into a hole pixel.
DepthDataSetPtr cloud(float offsetX = 0.0f, int extraC = -1, int extraR = -1,
                      osg::Vec3f extra = {}, bool centreValid = true) {
    return makeFrame(kW, kH, [=](int c, int r) {
        if (c == extraC && r == extraR) return Pixel{extra.x(), extra.y(), extra.z(), 100};
        if (c == kCx && r == kCy && !centreValid) return Pixel{kNaN, kNaN, kNaN, 0};
        if (isHole(c, r)) return Pixel{kNaN, kNaN, kNaN, 0};
        const std::uint16_t i = (c == kCx && r == kCy) ? kCentreIntensity : kOtherIntensity;
        return Pixel{(c - kCx) * 10.0f + offsetX, (r - kCy) * 10.0f, 1000.0f, i};
    });
}

void feed(PointCloudView& view, const DepthDataSetPtr& data) {
    view.setDepthData(data);
    ASSERT_TRUE(viewertest::processEventsUntil(
        [&] { return view.osgWidget()->currentDepthData() == data; }));
    viewertest::drainEvents();
}

QImage grab(PointCloudView& view) {
    viewertest::drainEvents();
    return view.osgWidget()->grabFramebuffer();
}

QColor centreOf(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

struct Shown {
    std::unique_ptr<PointCloudView> view;
    OSGWidget* widget() const { return view->osgWidget(); }
};

Shown show(int mode, const DepthDataSetPtr& data) {
    Shown s{std::make_unique<PointCloudView>(mode)};
    s.view->resize(320, 240);
    s.view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(s.view.get()));
    feed(*s.view, data);
    QTest::keyClick(s.widget(), Qt::Key_5);  // 5-pixel points: the centre covers its pixel
    return s;
}

QColor toColor(const osg::Vec4& v) {
    return QColor::fromRgbF(v.r(), v.g(), v.b(), 1.0);
}

bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST(PointCloudView, TheCentrePointIsDrawnInItsColourAtTheCentre) {
    Shown s = show(PointCloudView::Intensity, cloud());
    const QImage image = grab(*s.view);
    const qreal dpr = s.widget()->devicePixelRatioF();
    EXPECT_EQ(image.width(), static_cast<int>(std::lround(s.widget()->width() * dpr)));
    image.save(QStringLiteral("/tmp/i21-pointcloud.png"));
    EXPECT_EQ(centreOf(image), QColor(255, 255, 255)) << "the scene fills the widget";
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0)) << "the clear colour";
}
