/*
 * Keeps the latest picture and shows it at a zoom factor by resizing the image viewer inside a
 * scroll area. A derived class's convertDepthData hands a picture to storePicture, then doUpdate
 * passes it to the viewer and remembers the data set it came with, which a later left click
 * reports along with the pixel. Wheel, double click and resize all end in setZoom, which limits
 * the factor, resizes the viewer and moves the scroll bars. m_lock guards the picture and the data
 * set; the zoom state is not locked and belongs to the GUI thread.
 */
#include "views/ImageView2D.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "views/MouseWheelIgnorer.h"
#include "views/OpenGLImageViewer.h"
#include "views/ScrollAreaNoMouseWheel.h"

namespace {
// The largest side in pixels the image viewer may reach.
constexpr int kMaxViewerSide = 8191;
}  // namespace

ImageView2D::ImageView2D(QWidget* parent)
    : ViewBase(parent), m_picture(ImageFormat::Mono8, 640, 480) {
    m_viewer = new OpenGLImageViewer(this);
    m_scrollArea = new ScrollAreaNoMouseWheel(this);
    m_scrollArea->setBackgroundRole(QPalette::Dark);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setWidget(m_viewer);
    m_scrollArea->setStyleSheet(QStringLiteral("background-color:transparent;"));
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewer keeps the size setZoom gives it instead of following the viewport, so scroll bars
    // appear once it is larger.
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setContentsMargins(0, 0, 0, 0);
    m_viewer->setContentsMargins(0, 0, 0, 0);

    m_wheelIgnorer = new MouseWheelIgnorer(m_viewer, this);
    m_viewer->installEventFilter(m_wheelIgnorer);
    m_viewer->setImage(m_picture);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_scrollArea);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_MouseTracking);
    m_viewer->setAttribute(Qt::WA_MouseTracking);
    m_scrollArea->setAttribute(Qt::WA_MouseTracking);

    connect(m_viewer, &OpenGLImageViewer::pointPicked, this, &ViewBase::pointPicked);
}

ImageView2D::~ImageView2D() {
    // A derived destructor has already called shutDown by now, so it must bear a second call.
    shutDown();
}

QSize ImageView2D::pictureSize() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return {m_picture.width(), m_picture.height()};
}

QSize ImageView2D::sizeHint() const {
    return pictureSize();
}

// Runs during conversion, so it touches no widget; the viewer gets the picture in doUpdate.
void ImageView2D::storePicture(const Image& picture) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_picture = picture;
}

void ImageView2D::doUpdate(DepthDataSetPtr data) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (m_picture.isNull()) {
        // Without a picture there is nothing to click on, so the old data set is let go too.
        m_current.reset();
        return;
    }
    const Image picture = m_picture;
    m_current = std::move(data);
    // Released before the viewer is called, so a conversion storing the next picture need not wait
    // for it.
    lock.unlock();
    m_viewer->setImage(picture);
    if (picture.width() != m_viewer->width() || picture.height() != m_viewer->height())
        setZoom(m_zoom);
}

// The integer division gives whole factors: for 640 x 480 it is 8191 / 640 = 12, a viewer 7680
// wide. A side above 8191 gives 0.
double ImageView2D::maximumZoom() const {
    const QSize s = pictureSize();
    const int side = std::max(s.width(), s.height());
    return side > 0 ? static_cast<double>(kMaxViewerSide / side) : 0.0;
}

double ImageView2D::fitZoomFor(QSize picture) const {
    if (picture.width() <= 0 || picture.height() <= 0) return 0.0;
    // The viewport's size as if no scroll bars were shown, so bars that come and go do not change
    // the fit. The smaller ratio wins: 640 x 480 in 1280 x 720 gives min(2, 1.5) = 1.5.
    const QSize viewport = m_scrollArea->maximumViewportSize();
    return std::min(static_cast<double>(viewport.width()) / picture.width(),
                    static_cast<double>(viewport.height()) / picture.height());
}

double ImageView2D::fitZoom() const {
    return fitZoomFor(pictureSize());
}

void ImageView2D::setZoom(double x) {
    const QSize s = pictureSize();
    if (s.width() <= 0 || s.height() <= 0) return;
    const double maximum = maximumZoom();
    // The fit zoom is the lower limit, so zoom100 on a picture smaller than the window enlarges it
    // to fit. The maximum takes precedence over the fit.
    const double z = x > maximum ? maximum : std::max(x, fitZoomFor(s));
    // Written as a negation so that NaN, for which every comparison is false, is turned away as
    // well.
    if (!(z > 0.0) || !std::isfinite(z)) return;
    const double previous = m_zoom;
    m_zoom = z;
    m_viewer->resize(static_cast<int>(s.width() * z), static_cast<int>(s.height() * z));
    if (previous > 0.0) {
        for (QScrollBar* bar :
             {m_scrollArea->horizontalScrollBar(), m_scrollArea->verticalScrollBar()}) {
            // Keeps the point at the viewport's centre in place. With value 100, page 200 and zoom
            // 1 to 2 this gives (100 + 50) * 2 = 300, and the centre moves from 200 to 400, twice
            // as far. It follows the resize because setValue clamps to the bar's range. An
            // unchanged zoom leaves the value alone.
            const double value =
                (bar->value() + bar->pageStep() * 0.5 * (1.0 - previous / z)) * (z / previous);
            bar->setValue(static_cast<int>(value));
        }
    }
    emit zoomChanged(m_zoom);
}

double ImageView2D::stepIn(double z) {
    if (z >= 1.0) return std::floor(z + 0.5) + 1.0;
    double n = std::floor(1.0 / z + 0.5) - 1.0;
    if (n == 0.0) n = 1.0;
    return 1.0 / n;
}

double ImageView2D::stepOut(double z) {
    // The limit is 2 because below 1.5 the subtraction would give 0. So 3 goes to 2, 2 to 1, and 1
    // to 1/2.
    if (z >= 2.0) return std::floor(z + 0.5) - 1.0;
    return 1.0 / (std::floor(1.0 / z + 0.5) + 1.0);
}

void ImageView2D::zoomIn() {
    // Leaves fit mode, so that later window resizes keep the chosen zoom.
    m_fit = false;
    if (m_zoom > 0.0) setZoom(stepIn(m_zoom));
}

void ImageView2D::zoomOut() {
    m_fit = false;
    if (m_zoom > 0.0) setZoom(stepOut(m_zoom));
}

void ImageView2D::zoom100() {
    setZoom(1.0);
}

void ImageView2D::scale(double factor) {
    setZoom(m_zoom * factor);
}

void ImageView2D::zoomToFit() {
    if (pictureSize().isEmpty()) return;
    setZoom(fitZoom());
}

void ImageView2D::mouseDoubleClickEvent(QMouseEvent*) {
    // Fit mode then lasts through window resizes until zoomIn or zoomOut ends it.
    m_fit = true;
    zoomToFit();
}

void ImageView2D::wheelEvent(QWheelEvent* e) {
    if (e->angleDelta().y() > 0)
        zoomIn();
    else
        zoomOut();
}

void ImageView2D::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (m_fit) zoomToFit();
}

// The empty body keeps the event here; QWidget's own handler would ignore it and let it travel to
// the parent.
void ImageView2D::mouseReleaseEvent(QMouseEvent*) {}

void ImageView2D::mouseMoveEvent(QMouseEvent*) {}

void ImageView2D::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_picking) return;
    const QSize s = pictureSize();
    const int viewerW = m_viewer->width(), viewerH = m_viewer->height();
    if (s.isEmpty() || viewerW <= 0 || viewerH <= 0) return;
    // The press in the image viewer's own coordinates takes the scroll position and the scroll
    // area's frame into account. The picture is drawn stretched over the viewer, so a screen
    // pixel shows the picture pixel under its centre: w / W picture pixels per screen pixel.
    const QPoint at = m_viewer->mapFrom(this, e->pos());
    // In a viewer 1280 wide showing 640 pixels, a press at x 101 gives 101.5 * 640 / 1280 = 50.75,
    // column 50. The range is checked before the cast because a negative value does not fit an
    // unsigned.
    const double c = std::floor((at.x() + 0.5) * s.width() / viewerW);
    const double r = std::floor((at.y() + 0.5) * s.height() / viewerH);
    if (c < 0.0 || r < 0.0 || c >= s.width() || r >= s.height()) return;
    const auto column = static_cast<unsigned>(c);
    const auto row = static_cast<unsigned>(r);
    DepthDataSetPtr current;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        current = m_current;
    }
    // The data set's own size is checked too, as it can differ from the picture's. The signal goes
    // out after the lock is released.
    if (current && current->points() && column < current->width() && row < current->height())
        emit pointPicked(column, row, current);
}

void ImageView2D::setPickedPointInfo(PickedPointInfo info) {
    m_viewer->setPickedPoint(info.column(), info.row());
}

void ImageView2D::setMarkerPixel(int column, int row) {
    m_viewer->setPickedPoint(column, row);
}

void ImageView2D::enablePointPicking(bool enable) {
    m_picking = enable;
}

void ImageView2D::clearPickedPoint() {
    m_viewer->erasepickedPoint();
}
