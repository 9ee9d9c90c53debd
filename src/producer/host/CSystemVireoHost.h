#pragma once
// The transport layer of the producer: always exactly one interface, "Norvex vireo GenTL
// Interface Module", which is a CInterfaceVireoHost (vireo cameras only).

#include "gentl/info/ProducerIdentity.h"
#include "gentl/modules/CDefaultSystem.h"

namespace rg::host {

class CSystemVireoHost : public rg::gentl::CDefaultSystem {
public:
    static constexpr const char* kInterfaceId = rg::gentl::kHostInterfacePortId;
    static constexpr const char* kInterfaceDisplayName = rg::gentl::kHostIdentity.displayName;

    using CDefaultSystem::CDefaultSystem;
    ~CSystemVireoHost() override;

    // The first update after opening adds the interface (changed = true); later ones change
    // nothing.
    GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    void CreatePortInfo() override;

protected:
    GC_ERROR OpenInterfaceImpl(size_t index, IF_HANDLE* phIface) override;
};

}  // namespace rg::host
