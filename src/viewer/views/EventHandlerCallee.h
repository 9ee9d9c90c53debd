#pragma once
// How the 3D pick handler and the 3D view reach the widget that shows the scene.
#include "datalayer/DepthDataSet.h"

class EventHandlerCallee {
public:
    virtual ~EventHandlerCallee() = default;
    // A pixel of the current data set was picked in the scene.
    virtual void onPointPicked(unsigned column, unsigned row) = 0;
    // The scene wants a repaint.
    virtual void requestRedraw() = 0;
    // The data set the scene shows now.
    [[nodiscard]] virtual DepthDataSetPtr currentDepthData() = 0;
};
