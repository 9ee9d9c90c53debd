#pragma once
// Hands the discovery answers of vireo cameras (model name beginning with "vireo", exactly)
// to the interface; every other answer is left out. Lives for one discovery run.

#include "gev/CInterfaceGEV.h"
#include "transport/gvcp/Enumerator.h"
#include "transport/gvcp/GvcpPackets.h"

namespace rg::host {

class VireoEnumCallee : public Lx::Enumerator::Callee {
public:
    static constexpr size_t kModelOffset = Gvcp::DiscoveryField::kModel;
    static constexpr const char* kModelPrefix = "vireo";

    explicit VireoEnumCallee(rg::gev::CInterfaceGEV& owner) : m_owner(&owner) {}

    // True when the model name field of a discovery answer (its whole payload) begins with
    // "vireo".
    static bool IsVireo(const uint8_t* payload) {
        if (payload == nullptr) return false;
        const Gvcp::DiscoveryPayload whole(payload, Gvcp::kDiscoveryPayloadSize);
        return Gvcp::ParseDiscoveryPayload(whole).model.starts_with(kModelPrefix);
    }

    LxStatus OnDeviceFound(const sockaddr_in& sender, Gvcp::DiscoveryPayload payload,
                           const sockaddr_in& localAdapter) override {
        if (IsVireo(payload.data())) m_owner->OnDeviceDiscovered(sender, payload, localAdapter);
        return LX_OK;
    }

private:
    rg::gev::CInterfaceGEV* m_owner;
};

}  // namespace rg::host
