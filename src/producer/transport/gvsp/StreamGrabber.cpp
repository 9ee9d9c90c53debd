/*
 * Turns a grabber type and up to three optional addresses into a concrete grabber, and holds
 * address rules for streams. Create and IsAvailable switch on the same type values, and Choose
 * picks a type by asking IsAvailable about each in turn. The other functions tell shared
 * destinations from unicast ones, refuse address families other than IPv4 and join a socket to a
 * multicast group. Nothing here keeps state between calls.
 */
#include "transport/gvsp/StreamGrabber.h"

#include "transport/gvsp/CStreamGrabberNi.h"
#include "transport/gvsp/CStreamGrabberNdisIm.h"
#include "transport/gvsp/CStreamGrabberSocket.h"
#include "transport/base/LxStatus.h"
#include "transport/base/LxTrace.h"
#include "transport/gvsp/StreamGrabberAddresses.h"
#include "transport/posix/LxSocket.h"

namespace Lx {

namespace {
// The address is stored unchanged, so it must already be in network byte order; the two constants
// passed here, all zeros and all ones, read the same in either order.
sockaddr_in Ipv4(uint32_t address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    return a;
}
}  // namespace

LxStatus StreamGrabber::Create(StreamGrabberType type, uint16_t channel, const sockaddr_in* camera,
                               const sockaddr_in* local, const sockaddr_in* multicast,
                               StreamGrabber** grabber) {
    const sockaddr_in c = camera ? *camera : Ipv4(INADDR_BROADCAST);
    const sockaddr_in l = local ? *local : Ipv4(INADDR_ANY);
    const sockaddr_in m = multicast ? *multicast : Ipv4(INADDR_BROADCAST);
    switch (type) {
        case kStreamGrabberNdisIm:
            return LxImp::Posix::CStreamGrabberNdisIm::Create(channel, c, l, m, grabber);
        case kStreamGrabberNi:
            return LxImp::Posix::CStreamGrabberNi::Create(channel, c, l, m, grabber);
        case kStreamGrabberSocket:
            return LxImp::CStreamGrabberSocket::Create(channel, c, l, m, multicast != nullptr,
                                                       grabber);
        default:
            return LX_E_INVALID_GRABBER_TYPE;
    }
}

LxStatus StreamGrabber::IsAvailable(StreamGrabberType type, const sockaddr_in*,
                                    const sockaddr_in* local) {
    const sockaddr_in l = local ? *local : Ipv4(INADDR_ANY);
    switch (type) {
        case kStreamGrabberNdisIm:
            return LxImp::Posix::IsFilterDriverAvailable(l);
        case kStreamGrabberNi:
            return LxImp::Posix::IsNicDriverAvailable(l);
        case kStreamGrabberSocket:
            return LX_OK;
        default:
            return LX_E_INVALID_GRABBER_TYPE;
    }
}

StreamGrabberType StreamGrabber::Choose(const sockaddr_in* camera, const sockaddr_in* local) {
    // Probed in this order and the last available one wins.
    StreamGrabberType chosen = kStreamGrabberSocket;
    // With both drivers available, chosen goes from 2 to 0 to 1. A status other than LX_OK, errors
    // included, just leaves the earlier choice standing, so the socket grabber is the fallback.
    for (StreamGrabberType t : {kStreamGrabberSocket, kStreamGrabberNdisIm, kStreamGrabberNi})
        if (IsAvailable(t, camera, local) == LX_OK) chosen = t;
    return chosen;
}

bool IsSharedStreamAddress(in_addr_t address) {
    // IN_MULTICAST tests a host-order value, hence the swap. These two cases need no look at the
    // adapters.
    if (IN_MULTICAST(ntohl(address)) || address == INADDR_BROADCAST) return true;
    struct Search {
        in_addr_t address;
        bool found;
    } search{address, false};
    // An adapter list that cannot be read finds no broadcast address: the port is not shared.
    (void)LxEnumerateAdapters(
        [](void* context, const AdapterEntry& entry) {
            auto* s = static_cast<Search*>(context);
            // An address configured without a broadcast address reports its own address as
            // the broadcast one: the subnet's broadcast address is computed instead.
            const in_addr_t own = entry.address.sin_addr.s_addr;
            if ((entry.flags & kAdapterBroadcast) && s->address != own &&
                (s->address == (own | ~entry.netmask) ||
                 s->address == entry.broadcast.sin_addr.s_addr))
                s->found = true;
            return LX_OK;
        },
        &search);
    return search.found;
}

}  // namespace Lx

namespace LxImp {

LxStatus CheckStreamAddresses(const sockaddr_in& camera, const sockaddr_in& local,
                              const sockaddr_in& multicast) {
    if (camera.sin_family == AF_INET && local.sin_family == AF_INET &&
        multicast.sin_family == AF_INET)
        return LX_OK;
    LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Currently only IPv4 addressing is supported.");
    return LX_E_UNSUPPORTED_ADDRESS;
}

LxStatus JoinStreamGroup(CUdpSocket& socket, const sockaddr_in& multicast,
                         const sockaddr_in& local) {
    // Broadcast addresses (and the "no group" 255.255.255.255) need no membership.
    if (!IN_MULTICAST(ntohl(multicast.sin_addr.s_addr))) return LX_OK;
    ip_mreq m{};
    m.imr_multiaddr = multicast.sin_addr;
    m.imr_interface = local.sin_addr;
    const LxStatus s = socket.SetOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to join multicast group. Status = 0x%08X.", LxValue(s));
    return s;
}

}  // namespace LxImp
