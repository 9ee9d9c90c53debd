#pragma once
// The sockets of one discovery: one per usable adapter, all bound to the same UDP port, each
// paired with its adapter entry; optionally one more, unbound to any adapter, for a unicast
// target.

#include "transport/posix/AdapterEntry.h"
#include "transport/posix/CUdpSocket.h"

#include <array>
#include <cstdint>

namespace LxImp {

class CSocketCollection {
public:
    static constexpr uint32_t kMaxEntries = 64;

    CSocketCollection() = default;
    CSocketCollection(const CSocketCollection&) = delete;
    CSocketCollection& operator=(const CSocketCollection&) = delete;

    // Lists the up adapters that broadcast and are not loopback; with a target adds its entry.
    LxStatus Build(const sockaddr_in* target);
    // Opens, configures and binds every entry's socket; entries whose socket fails are left out.
    LxStatus CreateBroadcastSockets();

    uint32_t Count() const { return m_count; }
    const Lx::AdapterEntry& Entry(uint32_t i) const { return m_entries[i]; }
    CUdpSocket& Socket(uint32_t i) { return m_sockets[i]; }
    CUdpSocket* UnicastSocket() { return m_unicast < 0 ? nullptr : &m_sockets[m_unicast]; }
    const sockaddr_in& Target() const { return m_target; }
    // For tests: adds an entry as the adapter list would.
    LxStatus AddAdapter(const Lx::AdapterEntry& entry);

private:
    uint32_t m_count = 0;
    std::array<Lx::AdapterEntry, kMaxEntries> m_entries{};
    std::array<CUdpSocket, kMaxEntries> m_sockets;
    int m_unicast = -1;
    sockaddr_in m_target{};
};

}  // namespace LxImp
