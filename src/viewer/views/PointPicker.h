#pragma once
// Finding the picked point of the 3D scene and its pixel. Among the points inside a small
// box around the click, those at most 100 scene units farther from the eye than the nearest
// one compete; the one nearest to the click on screen wins.
#include <osg/Camera>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osgGA/GUIEventAdapter>
#include <osgViewer/View>
#include <utility>
#include <vector>

#include "datalayer/DepthDataSet.h"

namespace PointPicker {

[[nodiscard]] bool pickPixel(const DepthDataSetPtr& data, const osgGA::GUIEventAdapter& ea,
                             osgViewer::View* view, unsigned& column, unsigned& row);
[[nodiscard]] bool findPickedPoint(const osgGA::GUIEventAdapter& ea, float tolerance,
                                   osgViewer::View* view, osg::Vec3f& point);
[[nodiscard]] bool pixelOfPoint(const DepthDataSetPtr& data, const osg::Vec3f& point,
                                unsigned& column, unsigned& row);
// Index of the point nearest to (x, y, z), -1 for none; NaN points never win.
[[nodiscard]] int nearestVertexIndex(float x, float y, float z, const osg::Vec3Array& points);
// The nearest point to `reference`; the first on equal distances. `points` is not empty.
[[nodiscard]] osg::Vec3f nearestToReference(const std::vector<osg::Vec3f>& points,
                                            const osg::Vec3f& reference);
// The point's position in the event's normalised coordinates; NaN without a camera.
[[nodiscard]] std::pair<double, double> projectToNormalized(const osg::Vec3d& point,
                                                            const osg::Camera* camera,
                                                            const osgGA::GUIEventAdapter& ea);

}  // namespace PointPicker
