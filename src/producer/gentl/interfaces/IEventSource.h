#pragma once
#include "GenTL.h"

namespace rg::gentl {

// Producer of GenTL events (GCRegisterEvent, GCUnregisterEvent).
class IEventSource {
public:
    virtual ~IEventSource() = default;
    virtual GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) = 0;
    virtual GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) = 0;
};

}  // namespace rg::gentl
