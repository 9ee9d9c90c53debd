#pragma once
// EVENT_NEW_BUFFER of a data stream: waits on the stream's output-queue signal and hands out
// the next filled buffer. The stream is held weakly (see CSourceBoundEvent); the operations
// are in CEventNewBuffer.cpp.

#include "gentl/events/CSourceBoundEvent.h"
#include "gentl/interfaces/IStream.h"

namespace rg::gentl {

using CEventNewBuffer = CSourceBoundEvent<IStream>;

}  // namespace rg::gentl
