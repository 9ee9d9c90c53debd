/*
 * Hosts an OpenSceneGraph scene of one depth frame inside a Qt widget. Input handlers put each Qt
 * event into the embedded window's queue and run an event traversal at once, while the update and
 * rendering traversals run only in a paint. The first usable point cloud builds the scene; until
 * then painting just clears and queued events are not traversed. Later clouds swap the arrays of
 * the same geometry. The fitted point size and the marker's position are both derived during the
 * paint from m_current, so the setters only store state and ask for a repaint.
 */
#include "views/OSGWidget.h"

#include <osg/ColorMask>
#include <osg/Depth>
#include <osg/Point>
#include <osg/Viewport>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"
#include "views/OsgCameraManipulator.h"

namespace {

using GEA = osgGA::GUIEventAdapter;

// OpenSceneGraph's event queue numbers the buttons 1 left, 2 middle and 3 right, so right and
// middle are not in Qt's order. Other buttons give 0, which stands for no button.
int osgButton(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return 1;
        case Qt::RightButton:
            return 3;
        case Qt::MiddleButton:
            return 2;
        default:
            return 0;
    }
}

// Translates the keys that produce no text. 0 tells keyPressEvent to fall back to the typed
// character.
int osgKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Home:
            return GEA::KEY_Home;
        case Qt::Key_End:
            return GEA::KEY_End;
        case Qt::Key_Left:
            return GEA::KEY_Left;
        case Qt::Key_Up:
            return GEA::KEY_Up;
        case Qt::Key_Right:
            return GEA::KEY_Right;
        case Qt::Key_Down:
            return GEA::KEY_Down;
        case Qt::Key_PageUp:
            return GEA::KEY_Page_Up;
        case Qt::Key_PageDown:
            return GEA::KEY_Page_Down;
        default:
            return 0;
    }
}

// Diameter in pixels, independent of the fitted size of the cloud's points.
constexpr float kMarkerSize = 7.5f;
// Points sized to the view grow no larger than this, however far the view zooms in.
constexpr float kMaxFittedPointSize = 32.0f;
// The frame is sampled at the points of a grid of this many cells a side; around each, a pixel
// with a point and two neighbours with points is looked for this many pixels away at most.
constexpr int kSpacingGrid = 8;
// A radius of 2 means at most 5 x 5 = 25 pixels are tried around each grid point.
constexpr int kSpacingSearchRadius = 2;

// All three coordinates must be finite: one NaN or infinity would spread through the matrix
// product and spoil the measured spacing.
bool hasPoint(const osg::Vec3f& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// How far apart the points of neighbouring camera pixels lie in the window, in device pixels,
// over samples spread across the frame: near the widest spacing, so that the near part of a
// surface seen at a slant shows no gaps either, yet not the widest of all, which a sample across
// the edge of an object gives. 0 when no sample has a point with neighbours.
float windowSpacing(const DepthDataSet& data, const osg::Matrixd& toWindow) {
    // Signed sizes, because the search around a sample can step to negative columns and rows,
    // which would wrap around if unsigned.
    const int w = static_cast<int>(data.width());
    const int h = static_cast<int>(data.height());
    if (w < 2 || h < 2) return 0.0f;
    // Measures one pixel against its right and lower neighbours and takes the larger distance.
    // With the pixel at (100,100), the right one at (103,104) and the lower one at (100,102),
    // across is 5, down is 2 and the result is 5. 0 means no measurement.
    auto spacingAt = [&](int c, int r) -> float {
        if (c < 0 || r < 0 || c + 1 >= w || r + 1 >= h) return 0.0f;
        const auto uc = static_cast<unsigned>(c);
        const auto ur = static_cast<unsigned>(r);
        const osg::Vec3f p = data.point(uc, ur);
        const osg::Vec3f right = data.point(uc + 1, ur);
        const osg::Vec3f below = data.point(uc, ur + 1);
        if (!hasPoint(p) || !hasPoint(right) || !hasPoint(below)) return 0.0f;
        // Vectors are rows here, so the matrix stands on the right; the product includes the
        // perspective division and gives window x and y plus depth.
        const osg::Vec3d a = osg::Vec3d(p) * toWindow;
        const osg::Vec3d b = osg::Vec3d(right) * toWindow;
        const osg::Vec3d d = osg::Vec3d(below) * toWindow;
        // The test is negated so that a NaN depth is rejected too. Without it a point behind the
        // eye would still project somewhere and give a meaningless distance.
        for (const osg::Vec3d& v : {a, b, d})
            if (!(v.z() >= 0.0 && v.z() <= 1.0)) return 0.0f;  // outside the depth range
        const double across = osg::Vec2d(b.x() - a.x(), b.y() - a.y()).length();
        const double down = osg::Vec2d(d.x() - a.x(), d.y() - a.y()).length();
        return static_cast<float>(std::max(across, down));
    };
    // Searches in growing square rings, so the closest usable pixel wins. At ring 2 the offset
    // (1,-1) is skipped, having been tried at ring 1, while (2,0) is tried.
    auto spacingNear = [&](int c, int r) -> float {
        for (int ring = 0; ring <= kSpacingSearchRadius; ++ring)
            for (int dy = -ring; dy <= ring; ++dy)
                for (int dx = -ring; dx <= ring; ++dx) {
                    if (std::abs(dx) != ring && std::abs(dy) != ring) continue;  // inner rings
                    const float spacing = spacingAt(c + dx, r + dy);
                    if (spacing > 0.0f) return spacing;
                }
        return 0.0f;
    };
    std::vector<float> spacings;
    for (int gy = 1; gy < kSpacingGrid; ++gy)
        for (int gx = 1; gx < kSpacingGrid; ++gx) {
            const float spacing = spacingNear(w * gx / kSpacingGrid, h * gy / kSpacingGrid);
            if (spacing > 0.0f) spacings.push_back(spacing);
        }
    if (spacings.empty()) return 0.0f;
    // Index of the 90th percentile: with 49 values it is 44, which leaves four values above it,
    // and with a single value it is 0. For a non-empty list it is below the size.
    const auto wide = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() * 9 / 10);
    // Only the element at that index has to be in its sorted place, so a full sort is not needed.
    std::nth_element(spacings.begin(), wide, spacings.end());
    return *wide;
}

}  // namespace

// Only creates the objects; they are wired together in setUpScene once there are points to frame.
// The view holds this widget as its callee until the destructor takes that back.
OSGWidget::OSGWidget(QWidget* parent, Qt::WindowFlags f)
    : QOpenGLWidget(parent, f),
      m_points(new osg::Geometry),
      m_window(new osgViewer::GraphicsWindowEmbedded(x(), y(), width(), height())),
      m_viewer(new osgViewer::CompositeViewer),
      m_geode(new osg::Geode),
      m_camera(new osg::Camera),
      m_view(new OsgView) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_view->setCallee(this);
    m_pickHandler = new PickEventHandler(this);
}

OSGWidget::~OSGWidget() {
    // Cut first, so that the view cannot call back into a widget that is being torn down.
    m_view->setCallee(nullptr);
    // The scene's GL objects belong to this widget's context: the viewer releases them while
    // it is current.
    const bool current = context() != nullptr;
    // A widget that never got a context has nothing to make current; its objects are then released
    // without one.
    if (current) makeCurrent();
    // The viewer's reference goes first and the window's last, so the graphics window stays
    // referenced while the scene is taken apart.
    m_viewer = nullptr;
    m_view = nullptr;
    m_camera = nullptr;
    m_geode = nullptr;
    m_points = nullptr;
    m_marker = nullptr;
    m_window = nullptr;
    if (current) doneCurrent();
}

// Runs the body of a Qt handler and turns an exception into a trace entry tagged with the
// handler's name, since Qt does not support exceptions passing through its event dispatch. What
// the body did before throwing is not undone.
template <class F>
void OSGWidget::guarded(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        // Both arguments go into one arg() call, so a "%1" inside the exception's text is not
        // taken for a placeholder.
        criticalTrace(
            QStringLiteral("%1: %2").arg(QLatin1String(where), QString::fromUtf8(e.what())),
            logSource3DView);
    } catch (...) {
        criticalTrace(QStringLiteral("%1: unknown exception").arg(QLatin1String(where)),
                      logSource3DView);
    }
}

osg::ref_ptr<osg::Vec4Array> OSGWidget::whiteColors(std::size_t count) {
    osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
    colors->assign(count, osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    return colors;
}

// Throws rather than returning null, so a handler must call it inside guarded().
osgGA::EventQueue* OSGWidget::getEventQueue() const {
    osgGA::EventQueue* queue = m_window->getEventQueue();
    if (!queue) throw std::runtime_error("Unable to obtain valid event queue");
    return queue;
}

// A null or empty cloud is ignored and the previous one stays on screen. The order matters on the
// first call: setUpScene places the camera from the bound of the vertex array set just before it.
void OSGWidget::setPointCloud(DepthDataSetPtr data, osg::ref_ptr<osg::Vec4Array> colors) {
    if (!data || !data->points() || data->points()->empty()) return;
    m_current = data;
    osg::ref_ptr<osg::Vec3Array> points = data->points();
    // Per-vertex binding reads one colour for each point, so an array of another length is
    // replaced by white instead of being read out of step or past its end.
    if (!colors || colors->size() != points->size()) colors = whiteColors(points->size());
    m_points->setVertexArray(points.get());
    m_points->setColorArray(colors.get(), osg::Array::BIND_PER_VERTEX);
    const auto count = static_cast<unsigned>(points->size());
    if (!m_sceneReady) setUpScene(count);
    // The draw call keeps its own count. Without this a smaller frame after a larger one would
    // draw past the end of the new array, and a larger one would be cut short.
    if (auto* draw = dynamic_cast<osg::DrawArrays*>(m_points->getPrimitiveSet(0))) {
        draw->setCount(static_cast<GLsizei>(count));
        draw->dirty();
    }
    // The bound is cached, and culling would go on using the previous frame's extent.
    m_points->dirtyBound();
    update();
}

// Runs from the first setPointCloud. m_sceneReady is set as the last step, so an exception on the
// way leaves painting and input handling in their idle state.
void OSGWidget::setUpScene(unsigned count) {
    osg::ref_ptr<osg::DrawArrays> draw = new osg::DrawArrays(GL_POINTS, 0, count);
    // Marked dynamic because setPointCloud changes the count and the arrays after the scene is
    // realized.
    draw->setDataVariance(osg::Object::DYNAMIC);
    m_points->addPrimitiveSet(draw.get());
    m_points->setDataVariance(osg::Object::DYNAMIC);
    // A display list would freeze the first frame's points; buffer objects can be refilled when
    // the arrays are replaced.
    m_points->setUseDisplayList(false);
    m_points->setUseVertexBufferObjects(true);
    if (!m_geode->addDrawable(m_points.get())) throw std::runtime_error("Adding Drawable failed!");

    m_pointStateSet = m_geode->getOrCreateStateSet();
    m_pointStateSet->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
    // The points carry no normals, so they are drawn in their plain colours instead of being lit.
    m_pointStateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);

    // The camera works in device pixels while Qt's sizes are logical: 640 at a ratio of 1.5
    // becomes 960.
    const double s = scale();
    const int w = static_cast<int>(std::lround(width() * s));
    const int h = static_cast<int>(std::lround(height() * s));
    m_camera->setViewport(0, 0, w, h);
    m_camera->setClearColor(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    // A 30 degree vertical field of view with planes at 1 and 10000. A height of 0 is replaced by
    // 1 to avoid dividing by zero.
    m_camera->setProjectionMatrixAsPerspective(
        30.0, static_cast<float>(w) / static_cast<float>(h > 0 ? h : 1), 1.0, 10000.0);
    const osg::BoundingSphere bound = m_geode->getBound();
    const osg::Vec3d c = bound.center();
    // The eye starts two radii from the centre on the negative z side: with the centre at z = 1000
    // and a radius of 500 it is at z = 0. The up vector's z part lies along the line of sight and
    // has no effect, so negative y points up on screen.
    m_camera->setViewMatrixAsLookAt(c - osg::Vec3d(0, 0, 2.0 * bound.radius()), c,
                                    osg::Vec3d(0.0, -1.0, -1.0));
    m_camera->setGraphicsContext(m_window.get());
    // The projection follows the viewport; without this the near and far planes would be
    // recomputed each frame from the scene.
    m_camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);

    m_view->addEventHandler(m_pickHandler.get());
    m_view->setCamera(m_camera.get());
    // The scene goes in before the manipulator, which takes its node from the view and is sent
    // home as it is attached.
    m_view->setSceneData(m_geode.get());
    m_view->setCameraManipulator(new OsgCameraManipulator, true);

    m_viewer->addView(m_view.get());
    // The context is current only on Qt's thread during a paint, so no other thread may draw.
    m_viewer->setThreadingModel(osgViewer::CompositeViewer::SingleThreaded);
    m_viewer->realize();

    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(100, 100);
    // Delivers moves with no button held as well, so event handlers also see the hovering pointer.
    setMouseTracking(true);
    m_sceneReady = true;
}

void OSGWidget::home() {
    if (!m_sceneReady) return;
    osgViewer::ViewerBase::Views views;
    m_viewer->getViews(views);
    for (osgViewer::View* v : views)
        if (v) v->home();
}

// Expects device pixels, not Qt's logical ones. A call before the scene exists can be dropped
// because setUpScene reads the widget's size itself.
void OSGWidget::setViewportSize(int w, int h) {
    if (!m_sceneReady) return;
    osgViewer::ViewerBase::Cameras cameras;
    m_viewer->getCameras(cameras, true);
    if (cameras.empty()) return;
    cameras.front()->setViewport(0, 0, w, h);
}

void OSGWidget::paintEvent(QPaintEvent* e) {
    // While this is set, requestRedraw does nothing; otherwise a redraw asked for by the
    // traversals would schedule the next paint from within this one, without end.
    m_painting = true;
    QOpenGLWidget::paintEvent(e);  // makes the context current, runs paintGL, releases it
    m_painting = false;
}

// The order inside is fixed: the marker gets its position before the scene is traversed, the
// update traversal moves the camera, and only then can the point size be measured for the view
// about to be drawn.
void OSGWidget::paintGL() {
    if (!m_sceneReady) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    guarded("OSGWidget::paintGL", [&] {
        // QOpenGLWidget draws into a framebuffer of its own whose id can change, for example on a
        // resize, so it is passed on at each paint.
        m_window->setDefaultFboId(defaultFramebufferObject());
        updateMarker();
        m_viewer->updateTraversal();
        // Measured before the update traversal, the size would belong to the previous camera
        // position.
        fitPointSize();
        m_viewer->renderingTraversals();
    });
}

// Qt passes logical sizes; 800 x 600 at a ratio of 2 becomes 1600 x 1200. Queue, window and
// viewport must get the same size, because mouse positions are normalized against it and picks
// would otherwise miss the points drawn.
void OSGWidget::resizeGL(int w, int h) {
    guarded("OSGWidget::resizeGL", [&] {
        const double s = scale();
        const int pw = static_cast<int>(std::lround(w * s));
        const int ph = static_cast<int>(std::lround(h * s));
        getEventQueue()->windowResize(x(), y(), pw, ph);
        m_window->resized(x(), y(), pw, ph);
        setViewportSize(pw, ph);
    });
}

// Must run before the event is queued, since a queued event copies the current state. The mask is
// replaced, not merged, so a modifier released while another window had the focus does not stick.
void OSGWidget::setModifiers(Qt::KeyboardModifiers modifiers) {
    unsigned mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= GEA::MODKEY_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= GEA::MODKEY_CTRL;
    if (modifiers & Qt::AltModifier) mask |= GEA::MODKEY_ALT;
    getEventQueue()->getCurrentEventState()->setModKeyMask(mask);
}

// Handles the queued events at once instead of at the next paint; the result becomes visible when
// a handler asks for a redraw. DBL_MAX makes the viewer take the time from its own clock.
void OSGWidget::processEvents() {
    if (!m_sceneReady) return;
    m_viewer->advance(DBL_MAX);
    m_viewer->eventTraversal();
}

// Positions are scaled to device pixels: a click at (100,50) with a ratio of 2 is queued as
// (200,100).
void OSGWidget::mousePressEvent(QMouseEvent* e) {
    guarded("OSGWidget::mousePressEvent", [&] {
        setModifiers(e->modifiers());
        const double s = scale();
        getEventQueue()->mouseButtonPress(static_cast<float>(e->x() * s),
                                          static_cast<float>(e->y() * s), osgButton(e->button()));
        processEvents();
    });
}

void OSGWidget::mouseReleaseEvent(QMouseEvent* e) {
    guarded("OSGWidget::mouseReleaseEvent", [&] {
        setModifiers(e->modifiers());
        const double s = scale();
        getEventQueue()->mouseButtonRelease(static_cast<float>(e->x() * s),
                                            static_cast<float>(e->y() * s), osgButton(e->button()));
        processEvents();
    });
}

// Qt sends this in place of the second press, so the queue has to learn from it that the button is
// down again.
void OSGWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    guarded("OSGWidget::mouseDoubleClickEvent", [&] {
        setModifiers(e->modifiers());
        const double s = scale();
        getEventQueue()->mouseDoubleButtonPress(
            static_cast<float>(e->x() * s), static_cast<float>(e->y() * s), osgButton(e->button()));
        processEvents();
    });
}

// No button is passed: the queue remembers the held ones from the press and release events, which
// is how a drag is recognized.
void OSGWidget::mouseMoveEvent(QMouseEvent* e) {
    guarded("OSGWidget::mouseMoveEvent", [&] {
        setModifiers(e->modifiers());
        const double s = scale();
        getEventQueue()->mouseMotion(static_cast<float>(e->x() * s),
                                     static_cast<float>(e->y() * s));
        processEvents();
    });
}

// Accepted before the guarded part, so the wheel does not move on to a parent widget even if
// handling fails.
void OSGWidget::wheelEvent(QWheelEvent* e) {
    e->accept();
    guarded("OSGWidget::wheelEvent", [&] {
        setModifiers(e->modifiers());
        // Only the sign counts: a delta of 120 and one of 240 both make one step.
        getEventQueue()->mouseScroll(e->angleDelta().y() > 0 ? GEA::SCROLL_UP : GEA::SCROLL_DOWN);
        processEvents();
    });
}

// Digits set the point size here and return without entering the event queue; other keys are
// translated and passed on to the scene's handlers.
void OSGWidget::keyPressEvent(QKeyEvent* e) {
    guarded("OSGWidget::keyPressEvent", [&] {
        setModifiers(e->modifiers());
        const int key = e->key();
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            if (!m_pointStateSet) return;
            // From here on fitPointSize leaves the size alone, so zooming no longer overrides the
            // chosen one.
            m_pointSizeChosen = true;
            const int size = key - Qt::Key_0;
            if (size == 0) {
                m_pointStateSet->setAttribute(new osg::Point, osg::StateAttribute::OFF);
            } else {
                m_pointStateSet->setAttribute(new osg::Point(static_cast<float>(size)),
                                              osg::StateAttribute::ON);
            }
            return;
        }
        int symbol = osgKey(key);
        // The first byte of the typed text serves as the key symbol, so "r" becomes 114. A key
        // without text, such as a lone modifier, stays 0.
        if (symbol == 0) {
            const QByteArray text = e->text().toLocal8Bit();
            symbol = text.isEmpty() ? 0 : static_cast<signed char>(text.at(0));
        }
        getEventQueue()->keyPress(symbol);
        processEvents();
    });
}

void OSGWidget::fitPointSize() {
    if (m_pointSizeChosen || !m_pointStateSet || !m_current) return;
    const osg::Viewport* viewport = m_camera->getViewport();
    if (!viewport) return;
    // With row vectors the leftmost matrix applies first: view, then projection, then window. The
    // product takes a scene point straight to device pixels.
    const osg::Matrixd toWindow = m_camera->getViewMatrix() * m_camera->getProjectionMatrix() *
                                  viewport->computeWindowMatrix();
    const float spacing = windowSpacing(*m_current, toWindow);
    if (!(spacing > 0.0f)) return;  // keeps the size fitted last
    // Rounded up so that neighbouring points touch: 2.3 becomes 3, 0.4 becomes 1 and 50 is held at
    // 32.
    const float size = std::clamp(std::ceil(spacing), 1.0f, kMaxFittedPointSize);
    // Exact comparison works because the sizes are whole numbers. The initial 0 is below the
    // minimum of 1, so the first fit is always applied.
    if (size == m_fittedPointSize) return;
    m_fittedPointSize = size;
    m_pointStateSet->setAttribute(new osg::Point(size), osg::StateAttribute::ON);
}

// The frame goes out with the indices, since column and row mean nothing without it.
void OSGWidget::onPointPicked(unsigned column, unsigned row) {
    emit pointPicked(column, row, m_current);
}

void OSGWidget::requestRedraw() {
    if (!m_painting) update();
}

void OSGWidget::setPointPickingEnable(bool enable) {
    m_pickHandler->setEnabled(enable);
}

// Stores the pixel, not a position: updateMarker looks the point up at each paint, so the marker
// follows when a new frame arrives.
void OSGWidget::setPickedPoint(unsigned column, unsigned row) {
    if (column == m_pickedColumn && row == m_pickedRow) return;
    m_pickedColumn = column;
    m_pickedRow = row;
    showMarker(true);
    update();
}

void OSGWidget::clearPickedPoint() {
    showMarker(false);
    update();
}

// Builds the marker on the first call, whichever state is asked for. Afterwards it stays in the
// geode and is shown or hidden by letting its colour writes through or masking them.
void OSGWidget::showMarker(bool visible, bool force) {
    if (!m_marker) {
        m_marker = new osg::Geometry;
        // Drawn with one vertex once placed; until then it has none and no bound.
        m_marker->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 0));
        m_marker->setUseDisplayList(false);
        m_markerStateSet = m_marker->getOrCreateStateSet();
        m_markerStateSet->setAttribute(new osg::Point(kMarkerSize));
        m_markerStateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        // The marker passes the depth test everywhere, so points in front of it do not hide it.
        m_markerStateSet->setAttributeAndModes(new osg::Depth(osg::Depth::ALWAYS, 0.0, 1.0, true),
                                               osg::StateAttribute::ON);
        // A high bin number is drawn late. The marker must follow the cloud, or points drawn after
        // it could cover it.
        m_markerStateSet->setRenderBinDetails(1000, "RenderBin",
                                              osg::StateSet::USE_RENDERBIN_DETAILS);
        m_markerVisible = visible;
        m_markerStateSet->setAttribute(new osg::ColorMask(visible, visible, visible, visible));
        m_marker->setVertexArray(new osg::Vec3Array);
        m_geode->addDrawable(m_marker.get());
        // m_markerVisible already equals the requested state here, so without this the check below
        // would return early.
        force = true;
    }
    if (!force && visible == m_markerVisible) return;
    m_markerVisible = visible;
    m_markerStateSet->setAttribute(new osg::ColorMask(visible, visible, visible, visible));
}

// Looks the picked pixel up in the current frame. If the frame is too small for it or has no point
// there, the marker is hidden rather than left at its old place.
void OSGWidget::updateMarker() {
    if (!m_markerVisible || !m_marker) return;
    const DepthDataSetPtr data = m_current;
    bool placed = false;
    // The range check has to come before point() is called; the initial indices of ~0u fail it for
    // any frame.
    if (data && data->points() && !data->points()->empty() && m_pickedColumn < data->width() &&
        m_pickedRow < data->height()) {
        const osg::Vec3f p = data->point(m_pickedColumn, m_pickedRow);
        if (!std::isnan(p.x()) && !std::isnan(p.y()) && !std::isnan(p.z())) {
            osg::ref_ptr<osg::Vec3Array> vertex = new osg::Vec3Array;
            vertex->push_back(p);
            osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array;
            colour->push_back(m_markerColor);
            m_marker->setVertexArray(vertex.get());
            m_marker->setColorArray(colour.get(), osg::Array::BIND_PER_VERTEX);
            // The marker is created with a count of 0 and draws nothing until this sets it to 1.
            if (auto* draw = dynamic_cast<osg::DrawArrays*>(m_marker->getPrimitiveSet(0))) {
                draw->setCount(1);
                draw->dirty();
            }
            // With the old bound the marker could be culled although its new position is in view.
            m_marker->dirtyBound();
            placed = true;
        }
    }
    if (!placed) showMarker(false);
}
