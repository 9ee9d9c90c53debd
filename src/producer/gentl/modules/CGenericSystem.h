#pragma once
#include "gentl/modules/CDefaultSystem.h"

namespace rg::gentl {

// The system module TLOpen gets when no host layer has installed its own: a transport layer
// without interfaces and without a node map.
class CGenericSystem : public CDefaultSystem {
public:
    using CDefaultSystem::CDefaultSystem;
    ~CGenericSystem() override { CDefaultSystem::Close(); }
    void CreatePortInfo() override { CDefaultModule<ISystem>::CreatePortInfo(); }

protected:
    GC_ERROR OpenInterfaceImpl(size_t, IF_HANDLE*) override { return GC_ERR_INVALID_ID; }
};

}  // namespace rg::gentl
