/*
 * Adapts the GigE Vision interface to this host by supplying its own discovery callee, port info
 * and device class, while the base class runs the discovery and opens the module.
 */
#include "host/CInterfaceVireoHost.h"

#include "host/CDeviceVireoHost.h"
#include "gentl/info/CDefaultPortInfo.h"
#include "host/VireoEnumCallee.h"

namespace rg::host {

using rg::gentl::CDefaultPortInfo;

CInterfaceVireoHost::CInterfaceVireoHost(rg::gentl::IEnumerationInfoPtr interfaceInfo,
                                         void* hParent)
    : CInterfaceGEV(std::move(interfaceInfo), hParent) {}

CInterfaceVireoHost::~CInterfaceVireoHost() {
    CInterfaceGEV::Close();
}

GC_ERROR CInterfaceVireoHost::UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) {
    // The callee lives on the stack and refers to this interface, so it is valid only for the
    // duration of the discovery call below.
    VireoEnumCallee callee(*this);
    return RunDiscovery(callee, pbChanged, iTimeout);
}

void CInterfaceVireoHost::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo = std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kBigEndian,
                                                    rg::gentl::kHostInterfacePortId, "TLInterface",
                                                    "InterfacePort", rg::gentl::kHostIdentity);
}

GC_ERROR CInterfaceVireoHost::OpenDeviceImpl(uint32_t index, DEVICE_ACCESS_FLAGS iOpenFlags,
                                             DEV_HANDLE* phDevice) {
    // Held across both the lookup of the index and the opening; the mutex is recursive, so base
    // methods may lock it again on this thread.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return OpenDeviceModule(
        index, std::make_shared<CDeviceVireoHost>(GetDeviceInfoAt(index), GetHandle(), iOpenFlags),
        phDevice);
}

}  // namespace rg::host
