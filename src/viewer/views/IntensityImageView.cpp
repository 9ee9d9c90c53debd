/*
 * Takes each frame's intensity image as the picture, and shuts down while convertDepthData still
 * resolves to this class.
 */
#include "views/IntensityImageView.h"

IntensityImageView::IntensityImageView(QWidget* parent) : ImageView2D(parent) {}

IntensityImageView::~IntensityImageView() {
    shutDown();
}

void IntensityImageView::convertDepthData(DepthDataSetPtr data) {
    if (data) storePicture(data->intensityImage());
}
