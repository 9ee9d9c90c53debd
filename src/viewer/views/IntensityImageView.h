#pragma once
// The intensity picture of each frame.
#include "views/ImageView2D.h"

class IntensityImageView : public ImageView2D {
public:
    explicit IntensityImageView(QWidget* parent = nullptr);
    ~IntensityImageView() override;

protected:
    void convertDepthData(DepthDataSetPtr data) override;
};
