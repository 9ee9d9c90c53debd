/*
 * Answers questions about adapters, routes and hardware addresses from the kernel's own tables.
 * Adapter names and adapter MACs come from getifaddrs; neighbour entries and routes come from
 * NetlinkRequest, which passes each answer message to a lambda. GetCameraMac ties these together,
 * trying the neighbour table, then the gateway found by RetrieveNextHop, then the machine's own
 * adapter. Each query opens and closes its own resources, so no state is kept between calls.
 */
#include "transport/posix/NetworkAdapters.h"

#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transport/base/LxTrace.h"

namespace LxImp::Posix {

namespace {

// Frees the getifaddrs list on every way out of a function, including the early returns inside the
// loops. Names and addresses read from the list are valid only while this object lives.
struct IfAddrs {
    ifaddrs* list = nullptr;
    ~IfAddrs() {
        if (list) freeifaddrs(list);
    }
};

// One netlink request; calls `each` for every answer message until the dump or the answer
// ends. Answers 0 or an errno.
template <typename F>
int NetlinkRequest(nlmsghdr* request, F&& each) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return errno;
    // A zero port id in the address means the kernel itself is the receiver.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int result = 0;
    if (sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        // The error is saved before close can change errno.
        result = errno;
        close(fd);
        return result;
    }
    // The messages are read in place through nlmsghdr pointers, hence the alignment. The next recv
    // overwrites the buffer, so a callback must copy what it wants to keep.
    alignas(nlmsghdr) char buf[16384];
    for (bool done = false; !done;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            result = errno;
            break;
        }
        int len = static_cast<int>(n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"  // inside the netlink macros
        // One recv can deliver several messages, and a dump can take several recv calls; the inner
        // loop walks the first, the outer one the second.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // The kernel reports a negative errno, so -ENETUNREACH becomes the positive
                // ENETUNREACH that callers pass to MapErrno.
                result = -e->error;
                done = true;
                break;
            }
            each(h);
            // Parts of a dump carry NLM_F_MULTI and end with NLMSG_DONE. A single answer, as for a
            // route lookup, has no such end mark, and waiting for one would block.
            if (!(h->nlmsg_flags & NLM_F_MULTI)) done = true;
        }
#pragma GCC diagnostic pop
    }
    close(fd);
    return result;
}

// Looks an IPv4 address up in the kernel's neighbour table; ifindex 0 accepts an entry on any
// interface. It sends no probe, so an address the kernel has not resolved gives false, as does a
// failed request. mac is written only on success.
bool NeighbourMac(in_addr address, int ifindex, uint8_t (&mac)[6]) {
    struct {
        nlmsghdr h;
        ndmsg n;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    req.h.nlmsg_type = RTM_GETNEIGH;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.n.ndm_family = AF_INET;
    bool found = false;
    NetlinkRequest(&req.h, [&](nlmsghdr* h) {
        // The dump cannot be stopped from here, so after the first hit the remaining messages are
        // passed over.
        if (found || h->nlmsg_type != RTM_NEWNEIGH) return;
        auto* n = static_cast<ndmsg*>(NLMSG_DATA(h));
        if (ifindex && n->ndm_ifindex != ifindex) return;
        // Entries in these states have no confirmed hardware address.
        if (n->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) return;
        // RTM_PAYLOAD subtracts the size of rtmsg, which equals that of ndmsg, 12 bytes, so the
        // result is the length of the attributes.
        int len = static_cast<int>(RTM_PAYLOAD(h));
        const uint8_t* lladdr = nullptr;
        // The address and the MAC are separate attributes, so both are collected before deciding.
        bool match = false;
        for (auto* a =
                 reinterpret_cast<rtattr*>(reinterpret_cast<char*>(n) + NLMSG_ALIGN(sizeof(ndmsg)));
             RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4)
                match = std::memcmp(RTA_DATA(a), &address, 4) == 0;
            if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6)
                lladdr = static_cast<const uint8_t*>(RTA_DATA(a));
        }
        if (match && lladdr) {
            std::memcpy(mac, lladdr, 6);
            found = true;
        }
    });
    return found;
}

bool InterfaceMac(int ifindex, uint8_t (&mac)[6]) {
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(static_cast<unsigned>(ifindex), name)) return false;
    IfAddrs a;
    if (getifaddrs(&a.list) != 0) return false;
    for (ifaddrs* i = a.list; i; i = i->ifa_next) {
        // The hardware address sits in the interface's AF_PACKET record, apart from its IPv4
        // records. Records carry names rather than indexes, hence the translation above.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET ||
            std::strcmp(i->ifa_name, name) != 0)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        // A hardware address shorter than six bytes is padded with zeros at the end; a longer one
        // is cut to six.
        std::memset(mac, 0, 6);
        std::memcpy(mac, ll->sll_addr, ll->sll_halen < 6 ? ll->sll_halen : 6);
        return true;
    }
    return false;
}

}  // namespace

LxStatus FindAdapterName(const sockaddr_in& local, char* name, size_t size, size_t* length) {
    if (local.sin_family != AF_INET) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Only IPv4 addressing supported. Found %hu.",
                 local.sin_family);
        return LX_E_UNSUPPORTED_ADDRESS;
    }
    IfAddrs a;
    if (getifaddrs(&a.list) != 0) {
        const LxStatus s = MapErrno(errno);
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to get adapter infos (I). Error = 0x%08x.", LxValue(s));
        return s;
    }
    for (ifaddrs* i = a.list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr !=
            local.sin_addr.s_addr)
            continue;
        const size_t n = std::strlen(i->ifa_name);
        // The length, without the NUL, is reported even when the name does not fit, so the caller
        // can retry with one byte more. "eth0" gives 4 and needs a size of at least 5.
        if (length) *length = n;
        if (n >= size) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Buffer length %llu is insufficient to store %s.",
                     static_cast<unsigned long long>(size), i->ifa_name);
            return LX_E_BUFFER_TOO_SMALL;
        }
        std::memcpy(name, i->ifa_name, n + 1);
        return LX_OK;
    }
    return LX_I_NO_DATA;
}

LxStatus GetAdapterMacText(const char* adapter, char (&text)[17]) {
    const unsigned index = if_nametoindex(adapter);
    uint8_t mac[6];
    if (index == 0 || !InterfaceMac(static_cast<int>(index), mac)) return LX_I_NO_DATA;
    for (int i = 0; i < 6; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", mac[i]);
    return LX_OK;
}

LxStatus RetrieveNextHop(in_addr address, in_addr* nextHop, int* interfaceIndex, bool* local) {
    struct {
        nlmsghdr h;
        rtmsg r;
        char attrs[64];
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.r.rtm_family = AF_INET;
    // A prefix of 32 bits asks for the route to this one host.
    req.r.rtm_dst_len = 32;
    auto* a =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.h.nlmsg_len));
    a->rta_type = RTA_DST;
    a->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(a), &address, 4);
    // The message must count the attribute too: 28 bytes of headers plus 8 for the attribute give
    // 36.
    req.h.nlmsg_len = NLMSG_ALIGN(req.h.nlmsg_len) + RTA_ALIGN(a->rta_len);
    // These defaults stand when the answer has no matching attribute; a route without a gateway
    // thus leaves INADDR_ANY, meaning the target is directly attached.
    nextHop->s_addr = INADDR_ANY;
    *interfaceIndex = 0;
    *local = false;
    bool got = false;
    const int err = NetlinkRequest(&req.h, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE) return;
        auto* r = static_cast<rtmsg*>(NLMSG_DATA(h));
        *local = r->rtm_type == RTN_LOCAL;
        int len = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* at = RTM_RTA(r); RTA_OK(at, len); at = RTA_NEXT(at, len)) {
            if (at->rta_type == RTA_GATEWAY && RTA_PAYLOAD(at) == 4)
                std::memcpy(nextHop, RTA_DATA(at), 4);
            if (at->rta_type == RTA_OIF) std::memcpy(interfaceIndex, RTA_DATA(at), 4);
        }
        got = true;
    });
    // A request that ended without error but brought no route message still counts as a failure.
    if (err != 0 || !got) {
        const LxStatus s = err ? MapErrno(err) : LX_E_NOT_AVAILABLE;
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to Get Best Route. Error = 0x%08x.",
                 LxValue(s));
        return s;
    }
    return LX_OK;
}

// A directly attached address without a neighbour entry gives LX_E_NOT_AVAILABLE, since there is
// neither a gateway nor a local adapter to fall back on. mac is written only when LX_OK is
// returned.
LxStatus GetCameraMac(in_addr address, uint8_t (&mac)[6]) {
    if (NeighbourMac(address, 0, mac)) return LX_OK;
    in_addr hop{};
    int ifindex = 0;
    bool local = false;
    if (const LxStatus s = RetrieveNextHop(address, &hop, &ifindex, &local); s != LX_OK) return s;
    // The gateway is looked up only on the route's own interface, as the same address may exist on
    // another network.
    if (hop.s_addr != INADDR_ANY && NeighbourMac(hop, ifindex, mac)) return LX_OK;
    if (local && InterfaceMac(ifindex, mac)) return LX_OK;
    return LX_E_NOT_AVAILABLE;
}

}  // namespace LxImp::Posix
