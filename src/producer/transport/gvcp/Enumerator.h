#pragma once
// GigE Vision discovery: one DISCOVERY_CMD from every IPv4 adapter that can broadcast, and the
// answers collected on the caller's thread until the network has been quiet for the time-out.

#include "transport/base/LxStatus.h"

#include <cstdint>
#include <netinet/in.h>

namespace Lx {

class Enumerator {
public:
    class Callee {
    public:
        // payload: the 248-byte DISCOVERY_ACK body, its first 18 words in host order. All
        // arguments are valid only during the call.
        virtual LxStatus OnDeviceFound(const sockaddr_in& sender, const uint8_t* payload,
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
