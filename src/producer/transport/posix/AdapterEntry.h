#pragma once
// One local IPv4 interface as the transport library sees it.

#include <cstdint>
#include <netinet/in.h>

namespace Lx {

constexpr uint32_t kAdapterUp = 0x1;
constexpr uint32_t kAdapterBroadcast = 0x2;
constexpr uint32_t kAdapterLoopback = 0x4;

struct AdapterEntry {
    uint32_t flags;         // kAdapterUp, kAdapterBroadcast, kAdapterLoopback
    sockaddr_in address;    // network byte order
    uint32_t netmask;       // network byte order
    sockaddr_in broadcast;  // network byte order
};

}  // namespace Lx
