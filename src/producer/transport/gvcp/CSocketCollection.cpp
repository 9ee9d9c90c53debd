/*
 * Prepares the UDP sockets through which a discovery command is sent and its answers are received.
 * Build first fills the entry table from the system's adapters and may append a wildcard entry for
 * a unicast target; CreateBroadcastSockets then opens and binds one socket per entry. Socket i
 * belongs to entry i throughout, and m_unicast holds the index of the target's entry or -1.
 * Entries whose socket fails are squeezed out, so indexes and Count() are final after the second
 * step.
 */
#include "transport/gvcp/CSocketCollection.h"

#include "transport/gvcp/GvcpPackets.h"
#include "transport/base/LxTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <utility>

namespace LxImp {

// Skipped adapters, whether unsuitable or beyond the table's size, return LX_OK: leaving one out
// is not an error of the enumeration.
LxStatus CSocketCollection::AddAdapter(const Lx::AdapterEntry& entry) {
    if ((entry.flags & Lx::kAdapterBroadcast) == 0 || (entry.flags & Lx::kAdapterLoopback)) {
        return LX_OK;
    }
    if (m_count >= kMaxEntries) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING, "Too many network adapters.");
        return LX_OK;
    }
    m_entries[m_count++] = entry;
    return LX_OK;
}

LxStatus CSocketCollection::Build(const sockaddr_in* target) {
    // The enumeration takes a plain function and a context pointer, so the lambda captures nothing
    // and gets the collection through ctx.
    auto add = [](void* ctx, const Lx::AdapterEntry& e) -> LxStatus {
        return static_cast<CSocketCollection*>(ctx)->AddAdapter(e);
    };
    const LxStatus status = LxEnumerateAdapters(add, this);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to create broadcast sockets");
        return status;
    }
    if (target != nullptr) {
        m_target = *target;
        // A target without a port is addressed at the standard GVCP port. The value is kept in
        // network order, ready for sending.
        if (m_target.sin_port == 0) m_target.sin_port = htons(Gvcp::kPort);
        if (m_count < kMaxEntries - 1) {
            // Its address stays zero, so the socket is bound to all interfaces and the system's
            // routing picks the one that leads to the target.
            Lx::AdapterEntry any{};
            any.flags = Lx::kAdapterUp | Lx::kAdapterBroadcast;
            any.address.sin_family = AF_INET;
            any.broadcast.sin_family = AF_INET;
            m_unicast = static_cast<int>(m_count);
            m_entries[m_count++] = any;
        }
    }
    return LX_OK;
}

// Runs each entry through open, options, bind and port query. A failure drops that entry, except
// for the receive buffer size, which is merely traced. An empty table is a success with no
// sockets.
LxStatus CSocketCollection::CreateBroadcastSockets() {
    if (m_count == 0) return LX_OK;
    LxStatus last = LX_OK;
    uint16_t port = 0;  // the first bound socket picks it, the others share it
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        CUdpSocket& s = m_sockets[i];
        // An entry whose socket fails is left out; discovery goes on with the others.
        auto drop = [&](LxStatus status) {
            (void)s.Close();  // the entry's own failure is what it reports; Close traces its own
            last = status;
            // UnicastSocket() returns null from here on, instead of pointing at a closed socket or
            // at another entry's.
            if (m_unicast == static_cast<int>(i)) m_unicast = -1;
        };
        char text[16];
        const char* address = LxAddressText(m_entries[i].address.sin_addr.s_addr, text);
        LxStatus status = s.Open();
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE,
                     "Failed to open socket %d. Status = 0x%08X.", static_cast<int>(i),
                     LxValue(status));
            drop(status);
            continue;
        }
        const int one = 1;
        status = s.SetOption(SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                     "Failed to enable broadcast on socket %d. Status = 0x%08X.",
                     static_cast<int>(i), LxValue(status));
            drop(status);
            continue;
        }
        // Must be set before the bind. The wildcard entry shares its port with sockets bound to
        // single adapter addresses, and without this option on them the system would refuse that
        // bind as address in use.
        status = s.SetOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                     "Failed to set SO_REUSEADDR on socket %d. Status = 0x%08X.",
                     static_cast<int>(i), LxValue(status));
            drop(status);
            continue;
        }
        // A smaller buffer can lose answers when many devices reply at once, but the socket still
        // works, so a failure here does not drop the entry.
        const int rcvbuf = LxBroadcastRecvBufSize();
        status = s.SetOption(SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                     "Failed to set SO_RCVBUF on socket %lu. Value = %d, Status = 0x%08X.",
                     static_cast<unsigned long>(i), rcvbuf, LxValue(status));
        }
        sockaddr_in bindAddress = m_entries[i].address;
        bindAddress.sin_family = AF_INET;
        // Already in network order, as it comes from getsockname. It is 0 until one socket has
        // been bound, so if the first entry fails, the next one picks the port.
        bindAddress.sin_port = port;
        if (bind(s.GetSocket(), reinterpret_cast<const sockaddr*>(&bindAddress),
                 sizeof bindAddress) != 0) {
            // Saved at once, because the calls made for the trace may change errno before drop
            // needs it.
            const int err = errno;
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                     "Failed to bind address %s to socket %d, error %d: %s", address,
                     static_cast<int>(i), static_cast<int>(ErrnoToWin32(err)), std::strerror(err));
            drop(MapErrno(err));
            continue;
        }
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        if (getsockname(s.GetSocket(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
            const int err = errno;
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                     "Failed to get port for address %s to socket %d, error %d: %s", address,
                     static_cast<int>(i), static_cast<int>(ErrnoToWin32(err)), std::strerror(err));
            drop(MapErrno(err));
            continue;
        }
        port = bound.sin_port;
        // Keep the pairing of socket and entry while closing the gaps of failed entries.
        if (kept != i) {
            // If entry 1 of 0, 1, 2 failed, then at i = 2 kept is 1: socket 2 moves to slot 1, the
            // closed one to slot 2, and entry 2 is copied to slot 1. A unicast index of 2 becomes
            // 1.
            m_sockets[kept].Swap(m_sockets[i]);
            m_entries[kept] = m_entries[i];
            if (m_unicast == static_cast<int>(i)) m_unicast = static_cast<int>(kept);
        }
        ++kept;
    }
    m_count = kept;
    // One working socket is enough for success. If all failed, the caller gets the status of the
    // last failure.
    return kept > 0 ? LX_OK : last;
}

}  // namespace LxImp
