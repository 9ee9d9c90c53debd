#pragma once
// GigE Vision discovery: one DISCOVERY_CMD from every IPv4 adapter that can broadcast, and the
// answers collected on the caller's thread until the network has been quiet for the time-out.

#include "transport/base/LxStatus.h"
#include "transport/gvcp/GvcpPackets.h"

#include <cstdint>
#include <netinet/in.h>

namespace Lx {

class Enumerator {
public:
    class Callee {
    public:
        // payload: the DISCOVERY_ACK body as received (Gvcp::ParseDiscoveryPayload reads it).
        // All arguments are valid only during the call.
        virtual LxStatus OnDeviceFound(const sockaddr_in& sender, Gvcp::DiscoveryPayload payload,
                                       const sockaddr_in& localAdapter) = 0;

    protected:
        ~Callee() = default;
    };

    // Option bit: accept answers from every subnet (and ask devices on other subnets to answer).
    static constexpr uint32_t kAllSubnets = 0x1;

    // A time-out, like "nothing found", counts as success. With a target address the command
    // goes to it alone, by unicast.
    static LxStatus Enumerate(Callee* callee, uint32_t timeoutMs, uint32_t options,
                              const sockaddr_in* target);
};

}  // namespace Lx
