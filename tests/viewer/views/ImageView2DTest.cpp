// The 2D views on an X server: what they draw (read back from the framebuffer), the marker,
// the zoom steps, picking at the edges, and pictures without pixels or a window without room.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <vector>

#include "QtTestSupport.h"
#include "logging/LogWindow.h"
#include "ViewTestData.h"
#include "views/ConfidenceMapView.h"
#include "views/IntensityImageView.h"
#include "views/OpenGLImageViewer.h"
#include "views/RangeMapView.h"
#include "views/ScrollAreaNoMouseWheel.h"

using viewtest::makeFrame;
using viewtest::Pixel;

namespace {

// Feeds one frame and waits until the view has drawn it.
void feed(ImageView2D& view, const DepthDataSetPtr& data) {
    const qint64 before = view.imageViewer()->drawnImage().cacheKey();
    view.setDepthData(data);
    ASSERT_TRUE(viewertest::processEventsUntil(
        [&] { return view.imageViewer()->drawnImage().cacheKey() != before; }));
    viewertest::drainEvents();
}

QImage grab(ImageView2D& view) {
    viewertest::drainEvents();
    return view.imageViewer()->grabFramebuffer();
}

// Whether the target accepted the wheel event.
bool wheel(QWidget* target, int delta) {
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
    return e.isAccepted();
}

void press(QWidget* target, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonPress, pos, button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

DepthDataSetPtr flatFrame(int w = 640, int h = 480) {
    // Every point at the depth minimum: black in the gray and in the colour map.
    return makeFrame(w, h, [](int, int) { return Pixel{0.0f, 0.0f, 0.0f, 0}; });
}

}  // namespace

TEST(ImageView2D, SixteenBitIntensityIsShownByItsHighByte) {
    IntensityImageView view;
    view.resize(400, 300);
    view.show();
    feed(view, makeFrame(8, 6, [](int, int) { return Pixel{0, 0, 100, 0x1234}; }));
    const QImage& drawn = view.imageViewer()->drawnImage();
    ASSERT_EQ(drawn.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(drawn.pixelColor(3, 2).red(), 0x12);
    const QImage shown = grab(view);
    const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_EQ(centre.red(), 0x12);
    EXPECT_EQ(centre.green(), 0x12);
}

TEST(ImageView2D, TheMarkerIsWhiteOnColourAndRedOnGrayAtItsPixel) {
    struct Case {
        const char* name;
        std::function<ImageView2D*()> make;
        QColor marker;
    };
    const std::vector<Case> cases = {
        {"colour range map", [] { return new RangeMapView(true, false); }, Qt::white},
        {"gray range map", [] { return new RangeMapView(false, false); }, Qt::red},
        {"intensity", [] { return new IntensityImageView; }, Qt::red},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ImageView2D> view(c.make());
        view->resize(400, 300);
        view->show();
        feed(*view, flatFrame());
        view->zoom100();
        view->setPickedPointInfo(PickedPointInfo(100, 50, 0, 0, 0, 0, 0, 0, 0));
        const QImage shown = grab(*view);
        const qreal dpr = view->imageViewer()->devicePixelRatioF();
        auto at = [&](int x, int y) {
            return shown.pixelColor(static_cast<int>(x * dpr), static_cast<int>(y * dpr));
        };
        EXPECT_EQ(view->imageViewer()->markerRect(), QRect(QPoint(96, 46), QPoint(104, 54)))
            << c.name;
        EXPECT_EQ(at(100, 50), c.marker) << c.name;
        EXPECT_EQ(at(96, 46), c.marker) << c.name << ": corners belong to the marker";
        EXPECT_EQ(at(104, 54), c.marker) << c.name;
        EXPECT_EQ(at(94, 50), QColor(Qt::black)) << c.name;
        view->clearPickedPoint();
        EXPECT_EQ(grab(*view).pixelColor(static_cast<int>(100 * dpr), static_cast<int>(50 * dpr)),
                  QColor(Qt::black))
            << c.name;
    }
}

TEST(ImageView2D, WheelStepsFollowTheZoomTable) {
    RangeMapView view(false, false);
    view.resize(200, 150);
    view.show();
    feed(view, flatFrame());
    EXPECT_DOUBLE_EQ(view.maximumZoom(), 12.0);
    view.zoom100();
    // The viewer and the scroll area leave the wheel to the view, which zooms.
    EXPECT_FALSE(wheel(view.imageViewer(), 120));
    EXPECT_FALSE(wheel(view.scrollArea(), 120));
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
    std::vector<double> up;
    for (int i = 0; i < 12; ++i) {
        wheel(&view, 120);
        up.push_back(view.zoom());
    }
    EXPECT_EQ(up, (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}));
    EXPECT_FALSE(view.fitsWindow());
    EXPECT_EQ(view.imageViewer()->width(), 640 * 12);
    view.zoom100();
    const double fit = view.fitZoom();
    ASSERT_GT(fit, 0.0);
    std::vector<double> expected;
    for (double n = 2; 1.0 / n > fit; ++n)
        expected.push_back(1.0 / n);
    expected.push_back(fit);
    std::vector<double> down;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        wheel(&view, -120);
        down.push_back(view.zoom());
    }
    ASSERT_EQ(down.size(), expected.size());
    for (std::size_t i = 0; i < down.size(); ++i)
        EXPECT_NEAR(down[i], expected[i], 1e-12) << i;
    // From 0.5 one step in gives 1 (n = floor(2.5) - 1 = 1).
    EXPECT_DOUBLE_EQ(ImageView2D::stepIn(0.5), 1.0);
    EXPECT_DOUBLE_EQ(ImageView2D::stepOut(1.0), 0.5);
    // A double click fits the window again.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&view, &dbl);
    EXPECT_TRUE(view.fitsWindow());
    EXPECT_DOUBLE_EQ(view.zoom(), view.fitZoom());
}

// A press picks the pixel drawn under it, at every zoom and scroll position, up to both
// edges, and the marker of that pixel sits on the pixel's centre.
TEST(ImageView2D, PickingMapsThePressToThePixelUnderIt) {
    RangeMapView view(false, false);
    view.resize(400, 300);
    view.show();
    const DepthDataSetPtr data = flatFrame();
    feed(view, data);
    struct Pick {
        size_t u, v;
        DepthDataSetPtr data;
    };
    std::vector<Pick> spy;
    QObject::connect(&view, &ViewBase::pointPicked, [&](size_t u, size_t v, DepthDataSetPtr d) {
        spy.push_back({u, v, d});
    });
    constexpr double kFit = 0.0;  // the window's fit zoom
    struct Case {
        double zoom;
        QPoint at;  // in the image viewer, which is the picture drawn at the zoom
        bool picks;
        unsigned column, row;
    };
    const std::vector<Case> cases = {
        {1, {0, 0}, true, 0, 0},
        {1, {100, 50}, true, 100, 50},
        {1, {639, 479}, true, 639, 479},
        {2, {1, 1}, true, 0, 0},
        {2, {200, 101}, true, 100, 50},
        {2, {1279, 959}, true, 639, 479},
        {12, {0, 0}, true, 0, 0},
        {12, {4800, 600}, true, 400, 50},  // first screen pixel of the column
        {12, {4806, 606}, true, 400, 50},  // its middle
        {12, {4811, 611}, true, 400, 50},  // its last screen pixel
        {12, {4812, 612}, true, 401, 51},
        {12, {7679, 5759}, true, 639, 479},
        {kFit, {0, 0}, true, 0, 0},
        {kFit, {-1, -1}, true, 639, 479},  // the last screen pixel of the viewer
        {2, {1280, 0}, false, 0, 0},       // beyond the picture: nothing
    };
    for (const Case& c : cases) {
        if (c.zoom == kFit)
            view.zoomToFit();
        else
            view.setZoom(c.zoom);
        OpenGLImageViewer* viewer = view.imageViewer();
        const QPoint at(c.at.x() < 0 ? viewer->width() - 1 : c.at.x(),
                        c.at.y() < 0 ? viewer->height() - 1 : c.at.y());
        const std::string name = std::to_string(view.zoom()) + " at " + std::to_string(at.x()) +
                                 "," + std::to_string(at.y());
        // Scroll so that the point is on screen, then press where it is shown.
        view.scrollArea()->horizontalScrollBar()->setValue(at.x() - 100);
        view.scrollArea()->verticalScrollBar()->setValue(at.y() - 100);
        const QPoint shown = viewer->mapTo(&view, at);
        if (c.picks) {
            ASSERT_TRUE(view.scrollArea()->viewport()->geometry().contains(
                view.scrollArea()->mapFrom(&view, shown)))
                << name;
        }
        spy.clear();
        press(&view, shown);
        ASSERT_EQ(spy.size(), c.picks ? 1u : 0u) << name;
        if (!c.picks) continue;
        EXPECT_EQ(spy[0].u, c.column) << name;
        EXPECT_EQ(spy[0].v, c.row) << name;
        EXPECT_EQ(spy[0].data, data);
        view.setPickedPointInfo(PickedPointInfo(c.column, c.row, 0, 0, 0, 0, 0, 0, 0));
        grab(view);
        const QPoint centre = viewer->markerRect().center();
        const double sx = double(viewer->width()) / 640, sy = double(viewer->height()) / 480;
        EXPECT_LE(std::abs(centre.x() - (c.column + 0.5) * sx), 1.0) << name;
        EXPECT_LE(std::abs(centre.y() - (c.row + 0.5) * sy), 1.0) << name;
    }
    // A right press and a press with picking off pick nothing.
    spy.clear();
    press(&view, {10, 10}, Qt::RightButton);
    view.enablePointPicking(false);
    press(&view, {10, 10});
    EXPECT_EQ(spy.size(), 0u);
}

TEST(ImageView2D, AnEmptyPictureSurvivesWheelResizeAndDoubleClick) {
    ConfidenceMapView view;  // this system's frames carry no confidence picture
    view.resize(300, 200);
    view.show();
    view.setDepthData(flatFrame());
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return view.pictureSize().isEmpty(); }));
    viewertest::drainEvents();
    const double zoom = view.zoom();
    wheel(&view, 120);
    wheel(&view, -120);
    view.resize(500, 400);
    viewertest::drainEvents();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&view, &dbl);
    view.zoomToFit();
    view.scale(2.0);
    press(&view, {5, 5});
    EXPECT_EQ(view.zoom(), zoom);
    EXPECT_EQ(view.maximumZoom(), 0.0);
}

TEST(ImageView2D, AWindowWithoutRoomKeepsAUsableZoom) {
    RangeMapView view(true, false);
    view.resize(300, 200);
    view.show();
    feed(view, flatFrame());
    const double before = view.zoom();
    ASSERT_GT(before, 0.0);
    view.showMinimized();
    view.resize(0, 0);
    viewertest::drainEvents();
    view.zoomToFit();
    EXPECT_GT(view.zoom(), 0.0);
    EXPECT_TRUE(std::isfinite(view.zoom()));
    view.zoomIn();
    view.zoomOut();
    EXPECT_GT(view.zoom(), 0.0);
    EXPECT_TRUE(std::isfinite(view.zoom()));
    view.showNormal();
    view.resize(300, 200);
    viewertest::drainEvents();
    EXPECT_GT(view.zoom(), 0.0);
}

TEST(ImageView2D, RangeViewsFollowTheRadialSetting) {
    // A point at (3000, 4000, 0) has z 0 (black) but a radial distance of 5000.
    const DepthDataSetPtr data = makeFrame(4, 4, [](int, int) {
        return Pixel{3000.0f, 4000.0f, 0.0f, 0};
    });
    RangeMapView view(false, true);
    EXPECT_TRUE(view.useRadialDistance());
    view.resize(200, 200);
    view.show();
    feed(view, data);
    EXPECT_GT(view.imageViewer()->drawnImage().pixelColor(1, 1).red(), 0);
    view.setUseRadialDistance(false);
    feed(view, makeFrame(4, 4, [](int, int) { return Pixel{3000.0f, 4000.0f, 0.0f, 0}; }));
    EXPECT_EQ(view.imageViewer()->drawnImage().pixelColor(1, 1).red(), 0);
}

TEST(ImageView2D, AnUndefinedFormatIsLoggedAndDrawsNothing) {
    LogWindow log(QStringLiteral("Messages"));
    viewertest::MessageCapture capture;
    OpenGLImageViewer viewer;
    viewer.resize(64, 48);
    viewer.show();
    Image odd(ImageFormat::Undefined, 8, 8);  // pixels, but no format to show them in
    ASSERT_FALSE(odd.isNull());
    viewer.setImage(odd);
    ASSERT_TRUE(viewertest::processEventsUntil([&] {
        for (const auto& m : viewertest::MessageCapture::messages())
            if (m.text.contains(QStringLiteral("Unsupported or undefined image format")))
                return true;
        return false;
    }));
    EXPECT_TRUE(viewer.drawnImage().isNull());
    EXPECT_EQ(viewer.grabFramebuffer().pixelColor(10, 10), QColor(Qt::black));
    viewer.setImage(Image());  // no pixels: nothing changes
    EXPECT_TRUE(viewer.drawnImage().isNull());
}
