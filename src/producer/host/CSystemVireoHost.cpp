/*
 * Provides the system module, whose single interface entry is added by the first list update.
 * Opening an entry builds a CInterfaceVireoHost from its info and this system's handle, then
 * records it under the handle it is given. The three methods hold m_lock, which is recursive, so a
 * thread that already owns it can enter again.
 */
#include "host/CSystemVireoHost.h"

#include "host/CInterfaceVireoHost.h"
#include "gentl/info/CDefaultInterfaceInfo.h"
#include "gentl/info/CDefaultPortInfo.h"

namespace rg::host {

using rg::gentl::CDefaultInterfaceInfo;
using rg::gentl::CDefaultPortInfo;

CSystemVireoHost::~CSystemVireoHost() {
    // The qualified call runs the base Close without virtual dispatch, while this object's own
    // part still exists.
    CDefaultSystem::Close();
}

GC_ERROR CSystemVireoHost::UpdateInterfaceList(bool8_t* pbChanged, uint64_t) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    const bool empty = m_interfaces.empty();
    if (pbChanged != nullptr) *pbChanged = empty ? 1 : 0;
    if (empty) {
        (void)AddOrUpdateInterface(std::make_shared<CDefaultInterfaceInfo>(
            kInterfaceId, rg::gentl::kProducerTlType, kInterfaceDisplayName, 0));
        ClampInterfaceSelector();
    }
    return GC_ERR_SUCCESS;
}

void CSystemVireoHost::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo = std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kBigEndian,
                                                    rg::gentl::kHostSystemPortId, "TLSystem",
                                                    "TLPort", rg::gentl::kHostIdentity);
}

GC_ERROR CSystemVireoHost::OpenInterfaceImpl(size_t index, IF_HANDLE* phIface) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto iface = std::make_shared<CInterfaceVireoHost>(GetInterfaceInfoAt(index), GetHandle());
    const GC_ERROR rc = iface->Open();
    // On failure iface is dropped before registration, so no handle is made and *phIface stays
    // unwritten.
    if (rc != GC_ERR_SUCCESS) return rc;
    void* handle = RegisterInterfaceHandle(iface);
    iface->SetHandle(handle);
    AssignInterfaceListEntry(index, iface);
    *phIface = handle;
    return GC_ERR_SUCCESS;
}

}  // namespace rg::host
