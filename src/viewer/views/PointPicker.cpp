/*
 * Goes from a mouse event to a pixel of the depth image in two stages. findPickedPoint()
 * intersects the scene with a box around the click and yields a point in world coordinates;
 * pixelOfPoint() then searches the data set for the closest vertex and maps it back to its pixel.
 * A false from either stage ends the pick.
 */
#include "views/PointPicker.h"

#include <osg/Viewport>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/PolytopeIntersector>

#include <QCoreApplication>
#include <cmath>
#include <exception>
#include <limits>

#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"

namespace PointPicker {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Points this much farther from the eye than the nearest one still compete on screen.
constexpr float kDepthSlack = 100.0f;

// Keeps an event range of zero width or height from causing a division by zero.
double rangeOrOne(double lo, double hi) {
    return hi - lo == 0.0 ? 1.0 : hi - lo;
}
}  // namespace

bool pickPixel(const DepthDataSetPtr& data, const osgGA::GUIEventAdapter& ea, osgViewer::View* view,
               unsigned& column, unsigned& row) {
    if (!view || !view->getSceneData()) return false;
    const float range = ea.getXmax() - ea.getXmin();
    // Normalised coordinates span 2 over the window, so 6 / range is three pixels to each side:
    // 600 pixels give 0.01, and 0.01 * 600 / 2 = 3.
    const float tolerance = std::fabs(6.0f / (range == 0.0f ? 1.0f : range));
    osg::Vec3f point;
    if (!findPickedPoint(ea, tolerance, view, point)) return false;
    return pixelOfPoint(data, point, column, row);
}

bool findPickedPoint(const osgGA::GUIEventAdapter& ea, float t, osgViewer::View* view,
                     osg::Vec3f& p) {
    // p stays NaN whenever the result is false.
    p = osg::Vec3f(kNaN, kNaN, kNaN);
    if (!view || !view->getCamera()) return false;
    const double x = ea.getXnormalized(), y = ea.getYnormalized();
    osg::ref_ptr<osgUtil::PolytopeIntersector> intersector;
    try {
        // The projection frame runs from -1 to 1 across the view, as the event's normalised
        // coordinates do, so the box needs no conversion.
        intersector = new osgUtil::PolytopeIntersector(osgUtil::Intersector::PROJECTION, x - t,
                                                       y - t, x + t, y + t);
        intersector->setPrimitiveMask(osgUtil::PolytopeIntersector::POINT_PRIMITIVES);
        intersector->setIntersectionLimit(osgUtil::Intersector::LIMIT_NEAREST);
    } catch (...) {
        criticalTrace(
            QCoreApplication::translate(
                "PointPicker", "PointPicker::findPickedPoint: Allocating intersector failed!"),
            logSource3DView);
        return false;
    }
    osgUtil::IntersectionVisitor visitor(intersector.get());
    view->getCamera()->accept(visitor);
    if (!intersector->containsIntersections()) return false;

    std::vector<osg::Vec3f> points;
    for (const auto& hit : intersector->getIntersections()) {
        // Hits come in the local coordinates of what was hit; the matrix, if there is one, takes
        // them to world space, where the distances to the eye are measured.
        const osg::Matrixd toWorld = hit.matrix.valid() ? *hit.matrix : osg::Matrixd::identity();
        for (unsigned i = 0; i < hit.numIntersectionPoints; ++i)
            points.emplace_back(hit.intersectionPoints[i] * toWorld);
    }
    if (points.empty()) return false;

    // Distances count from the eye: the translation of the inverse view matrix.
    const osg::Vec3f eye(view->getCamera()->getInverseViewMatrix().getTrans());
    const osg::Vec3f nearest = nearestToReference(points, eye);
    const float limit = (nearest - eye).length() + kDepthSlack;

    float best = std::numeric_limits<float>::max();
    bool found = false;
    for (const osg::Vec3f& candidate : points) {
        // With the nearest point at 850 the limit is 950: 940 competes, 950 does not. The negated
        // test also drops a NaN distance.
        if (!((candidate - eye).length() < limit)) continue;
        const auto [nx, ny] = projectToNormalized(osg::Vec3d(candidate), view->getCamera(), ea);
        const double d2 = (nx - x) * (nx - x) + (ny - y) * (ny - y);
        if (d2 < best) {
            best = static_cast<float>(d2);
            p = candidate;
            found = true;
        }
    }
    return found;
}

bool pixelOfPoint(const DepthDataSetPtr& data, const osg::Vec3f& point, unsigned& column,
                  unsigned& row) {
    if (!data || !data->points()) return false;
    // The intersection gave coordinates, not an index, so the vertex is found again by a scan over
    // the whole cloud.
    const int index = nearestVertexIndex(point.x(), point.y(), point.z(), *data->points());
    if (index < 0) return false;
    const int pixel = data->pixelIndexOfPoint(static_cast<std::uint32_t>(index));
    if (pixel < 0) return false;
    return data->pixelPosition(static_cast<unsigned>(pixel), column, row);
}

int nearestVertexIndex(float x, float y, float z, const osg::Vec3Array& points) {
    float best = std::numeric_limits<float>::max();
    int index = -1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const osg::Vec3f& q = points[i];
        const float d =
            (q.x() - x) * (q.x() - x) + (q.y() - y) * (q.y() - y) + (q.z() - z) * (q.z() - z);
        // Squared distances give the same order without a root, and the strict comparison keeps
        // the first of equals.
        if (d < best) {
            best = d;
            index = static_cast<int>(i);
        }
    }
    return index;
}

osg::Vec3f nearestToReference(const std::vector<osg::Vec3f>& points, const osg::Vec3f& reference) {
    osg::Vec3f nearest = points.front();
    float best = (nearest - reference).length();
    for (const osg::Vec3f& q : points) {
        const float d = (q - reference).length();
        if (d < best) {
            best = d;
            nearest = q;
        }
    }
    return nearest;
}

std::pair<double, double> projectToNormalized(const osg::Vec3d& point, const osg::Camera* camera,
                                              const osgGA::GUIEventAdapter& ea) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!camera || !camera->getViewport()) return {nan, nan};
    // OpenSceneGraph treats vectors as rows, so the matrices apply in reading order: world to eye,
    // to clip space, to window pixels.
    const osg::Matrixd m = camera->getViewMatrix() * camera->getProjectionMatrix() *
                           camera->getViewport()->computeWindowMatrix();
    const osg::Vec4d w = osg::Vec4d(point, 1.0) * m;
    const double px = w.x() / w.w();
    // Window y grows upward, while the event's pixel y is taken to grow downward, hence the flip
    // here and the negation below. With height 480 and an event range of 0 to 480, window y 120
    // gives py 360 and ny -0.5.
    const double py = camera->getViewport()->height() - w.y() / w.w();
    const double nx = 2.0 * (px - ea.getXmin()) / rangeOrOne(ea.getXmin(), ea.getXmax()) - 1.0;
    const double ny = -(2.0 * (py - ea.getYmin()) / rangeOrOne(ea.getYmin(), ea.getYmax()) - 1.0);
    return {nx, ny};
}

}  // namespace PointPicker
