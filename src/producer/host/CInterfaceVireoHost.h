#pragma once
// The one interface of the producer: GigE Vision discovery that lists only vireo cameras, and
// every camera opened as a host device module.

#include "gev/CInterfaceGEV.h"

namespace rg::host {

class CInterfaceVireoHost : public rg::gev::CInterfaceGEV {
public:
    CInterfaceVireoHost(rg::gentl::IEnumerationInfoPtr interfaceInfo, void* hParent);
    ~CInterfaceVireoHost() override;

    GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    void CreatePortInfo() override;
    GC_ERROR OpenDeviceImpl(uint32_t index, DEVICE_ACCESS_FLAGS iOpenFlags,
                            DEV_HANDLE* phDevice) override;
};

}  // namespace rg::host
