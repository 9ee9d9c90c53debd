#pragma once
// Every handle-bearing module. The same object is handed out as a port and as an event source.

#include "gentl/interfaces/IEventSource.h"
#include "gentl/interfaces/IPort.h"

namespace rg::gentl {

class IModule : public IPort, public IEventSource {
public:
    ~IModule() override = default;
    // Handle of the module that created this one; null for the system module.
    virtual void* GetParent() = 0;
    // The handle under which the registry published this module; null until set.
    virtual void* GetHandle() = 0;
    virtual void SetHandle(void* handle) = 0;
};

}  // namespace rg::gentl
