#pragma once
// The system module the GigE Vision tests install in place of the host layer's: one
// interface, "GEV0", which is a CInterfaceGEV. Everything else goes through the exported GenTL
// functions, as a consumer's calls would.

#include "gev/CInterfaceGEV.h"
#include "gentl/info/CDefaultInterfaceInfo.h"
#include "gentl/modules/CDefaultSystem.h"
#include "gentl/modules/ProducerSeams.h"

#include <memory>

namespace gevtest {

class GevTestSystem : public rg::gentl::CDefaultSystem {
public:
    using CDefaultSystem::CDefaultSystem;
    ~GevTestSystem() override { CDefaultSystem::Close(); }
    void CreatePortInfo() override { CDefaultModule<rg::gentl::ISystem>::CreatePortInfo(); }
    GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t) override {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
        const bool added = AddOrUpdateInterface(std::make_shared<rg::gentl::CDefaultInterfaceInfo>(
            "GEV0", "GEV", "GigE Vision interface", 0));
        if (pbChanged) *pbChanged = added;
        ClampInterfaceSelector();
        return GC_ERR_SUCCESS;
    }

protected:
    GC_ERROR OpenInterfaceImpl(size_t index, IF_HANDLE* phIface) override {
        auto iface =
            std::make_shared<rg::gev::CInterfaceGEV>(GetInterfaceInfoAt(index), GetHandle());
        const GC_ERROR rc = iface->Open();
        if (rc != GC_ERR_SUCCESS) return rc;
        void* h = RegisterInterfaceHandle(iface);
        iface->SetHandle(h);
        AssignInterfaceListEntry(index, iface);
        *phIface = h;
        return GC_ERR_SUCCESS;
    }
};

inline void InstallGevTestSystem() {
    rg::gentl::InstallSystemModuleFactory([](rg::gentl::IEnumerationInfoPtr info) {
        return std::make_shared<GevTestSystem>(std::move(info));
    });
}

}  // namespace gevtest
