#pragma once
// The confidence picture of each frame.
#include "views/ImageView2D.h"

class ConfidenceMapView : public ImageView2D {
public:
    explicit ConfidenceMapView(QWidget* parent = nullptr);
    ~ConfidenceMapView() override;

protected:
    void convertDepthData(DepthDataSetPtr data) override;
};
