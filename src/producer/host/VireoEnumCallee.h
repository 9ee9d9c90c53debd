#pragma once
// Hands the discovery answers of vireo cameras (model name beginning with "vireo", exactly)
// to the interface; every other answer is left out. Lives for one discovery run.

#include <cstring>
#include <string>

#include "gev/CInterfaceGEV.h"
#include "transport/gvcp/Enumerator.h"

namespace rg::host {

class VireoEnumCallee : public Lx::Enumerator::Callee {
public:
    static constexpr size_t kModelOffset = 0x68;
    static constexpr size_t kModelLength = 32;
    static constexpr const char* kModelPrefix = "vireo";

    explicit VireoEnumCallee(rg::gev::CInterfaceGEV& owner) : m_owner(&owner) {}

    // True when the model name field of a discovery answer begins with "vireo".
    static bool IsVireo(const uint8_t* payload) {
        if (payload == nullptr) return false;
        const char* model = reinterpret_cast<const char*>(payload) + kModelOffset;
        const std::string name(model, strnlen(model, kModelLength));
        return name.rfind(kModelPrefix, 0) == 0;
    }

    LxStatus OnDeviceFound(const sockaddr_in& sender, const uint8_t* payload,
                           const sockaddr_in& localAdapter) override {
        if (IsVireo(payload)) m_owner->OnDeviceDiscovered(sender, payload, localAdapter);
        return LX_OK;
    }

private:
    rg::gev::CInterfaceGEV* m_owner;
};

}  // namespace rg::host
