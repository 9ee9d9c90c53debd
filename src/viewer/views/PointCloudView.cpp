/*
 * Shows each frame in two steps: convertDepthData() chooses the colours by mode and leaves them in
 * m_colors, and doUpdate() fetches them and passes them on with the data set. m_lock guards that
 * handover. Picks run both ways: one made in the widget leaves through pointPicked, and
 * setPickedPointInfo() hands a pixel back to the widget.
 */
#include "views/PointCloudView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <exception>

#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"
#include "views/OSGWidget.h"

PointCloudView::PointCloudView(int colorMode, QWidget* parent)
    : ViewBase(parent),
      m_colorMode(colorMode),
      m_widget(new OSGWidget(nullptr)),
      m_colors(new osg::Vec4Array) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_widget);
    m_widget->setMarkerColor(colorMode == Intensity ? osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f)
                                                    : osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    connect(m_widget, &OSGWidget::pointPicked, this, &ViewBase::pointPicked);
}

PointCloudView::~PointCloudView() {
    // Called here because, once this destructor is done, m_colors and m_lock are gone and virtual
    // calls no longer reach this class's convertDepthData() or doUpdate().
    shutDown();
}

QString PointCloudView::logSource() const {
    return logSource3DView;
}

void PointCloudView::convertDepthData(DepthDataSetPtr data) {
    if (!data || !data->points() || data->points()->empty()) return;
    osg::ref_ptr<osg::Vec4Array> colors;
    switch (m_colorMode) {
        case Intensity:
            colors = data->intensityColors();
            break;
        case DistanceRadial:
            colors = data->depthColors(true);
            break;
        case DistanceZ:
            colors = data->depthColors(false);
            break;
        default:
            colors = OSGWidget::whiteColors(data->points()->size());
            break;
    }
    // The colours are built before the lock is taken, so doUpdate() waits for no more than a
    // pointer assignment.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_colors = colors;
}

void PointCloudView::doUpdate(DepthDataSetPtr data) {
    if (!data) return;
    osg::ref_ptr<osg::Vec3Array> points = data->points();
    osg::ref_ptr<osg::Vec4Array> colors;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The local reference keeps the array alive even if a conversion replaces m_colors
        // meanwhile.
        colors = m_colors;
    }
    if (!points || points->empty()) return;
    // Qt does not support exceptions leaving a slot, so a failure is caught and reported here.
    try {
        m_widget->setPointCloud(data, colors);
    } catch (...) {
        criticalTrace(QCoreApplication::translate(
                          "PointCloudView",
                          "PointCloudView::doUpdate: Attaching or Updating Geometry failed!"),
                      logSource3DView);
    }
}

void PointCloudView::setPickedPointInfo(PickedPointInfo info) {
    m_widget->setPickedPoint(static_cast<unsigned>(info.column()),
                             static_cast<unsigned>(info.row()));
}

void PointCloudView::enablePointPicking(bool enable) {
    m_widget->setPointPickingEnable(enable);
}

void PointCloudView::clearPickedPoint() {
    m_widget->clearPickedPoint();
}
