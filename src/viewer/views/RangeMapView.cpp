/*
 * Fetches each frame's range map from the data set and stores it as the picture to show.
 */
#include "views/RangeMapView.h"

RangeMapView::RangeMapView(bool colored, bool useRadialDistance, QWidget* parent)
    : ImageView2D(parent), m_colored(colored), m_useRadialDistance(useRadialDistance) {}

RangeMapView::~RangeMapView() {
    shutDown();
}

// Takes effect with the next conversion; nothing is converted again here.
void RangeMapView::setUseRadialDistance(bool val) {
    m_useRadialDistance = val;
}

void RangeMapView::convertDepthData(DepthDataSetPtr data) {
    if (!data) return;
    const bool radial = m_useRadialDistance.load();
    storePicture(m_colored ? data->rangeMapColor(radial) : data->rangeMapGray(radial));
}
