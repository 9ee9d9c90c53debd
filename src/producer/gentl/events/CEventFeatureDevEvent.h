#pragma once
// EVENT_REMOTE_DEVICE: the camera's own event messages, read from the device's event stream.
// The stream is held weakly (see CSourceBoundEvent); the operations
// are in CEventFeatureDevEvent.cpp.

#include "gentl/events/CSourceBoundEvent.h"
#include "gentl/interfaces/ICameraEventStream.h"

namespace rg::gentl {

using CEventFeatureDevEvent = CSourceBoundEvent<ICameraEventStream>;

}  // namespace rg::gentl
