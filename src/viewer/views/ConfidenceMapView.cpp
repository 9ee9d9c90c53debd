/*
 * Takes each frame's confidence image as the picture, and shuts down while convertDepthData still
 * resolves to this class.
 */
#include "views/ConfidenceMapView.h"

ConfidenceMapView::ConfidenceMapView(QWidget* parent) : ImageView2D(parent) {}

ConfidenceMapView::~ConfidenceMapView() {
    shutDown();
}

void ConfidenceMapView::convertDepthData(DepthDataSetPtr data) {
    if (data) storePicture(data->confidenceImage());
}
