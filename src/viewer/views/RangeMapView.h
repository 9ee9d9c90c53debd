#pragma once
// The range map of each frame, gray or coloured, from z or from the radial distance.
#include <atomic>

#include "views/ImageView2D.h"

class RangeMapView : public ImageView2D {
    Q_OBJECT
public:
    // useRadialDistance is the camera's current setting when the view opens.
    RangeMapView(bool colored, bool useRadialDistance, QWidget* parent = nullptr);
    ~RangeMapView() override;

    [[nodiscard]] bool colored() const { return m_colored; }
    [[nodiscard]] bool useRadialDistance() const { return m_useRadialDistance.load(); }

public slots:
    void setUseRadialDistance(bool val);

protected:
    void convertDepthData(DepthDataSetPtr data) override;

private:
    const bool m_colored;
    // Written in the GUI thread, read by the conversion on the pool.
    std::atomic<bool> m_useRadialDistance;
};
