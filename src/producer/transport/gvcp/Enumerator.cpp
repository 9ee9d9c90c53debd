/*
 * Finds devices by sending one discovery command and gathering the answers until the network falls
 * quiet. Enumerate drives the whole run: it builds the sockets, sends the command either to one
 * target or as a broadcast from each adapter, and passes each ready socket to a collector.
 * Everything happens on the caller's thread, which is blocked meanwhile. Two limits end the wait:
 * an idle time that starts again with each poll, and a total cap that holds even when answers
 * never stop.
 */
#include "transport/gvcp/Enumerator.h"

#include "transport/gvcp/CEnumCollector.h"
#include "transport/gvcp/CSocketCollection.h"
#include "transport/gvcp/GvcpPackets.h"
#include "transport/base/LxSettings.h"
#include "transport/base/LxTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <poll.h>

namespace LxImp {

// Runs until the network has been quiet for timeoutMs, or the total cap is reached. Each pass
// takes one datagram from each ready socket in collection order.
LxStatus CollectResponses(CCollector& collector, CSocketCollection& sockets, uint32_t timeoutMs) {
    // An abort left from an earlier run would otherwise end this one on its first pass.
    collector.ClearAbort();
    const uint32_t count = sockets.Count();
    if (count == 0) return LX_OK;
    using Clock = std::chrono::steady_clock;
    // Widened to 64 bits so that the multiplication for the cap cannot overflow with a large
    // timeoutMs.
    const uint64_t idle = timeoutMs;
    const uint64_t cap = std::max(idle * LxSettings::kDiscoveryCapFactor,
                                  idle + LxSettings::kDiscoveryCapMinExtraMs);
    // The limit of 2^40 ms, about 35 years, keeps the deadline within a clock that counts
    // nanoseconds in 64 bits.
    const auto capEnd =
        Clock::now() + std::chrono::milliseconds(std::min<uint64_t>(cap, 1ull << 40));
    pollfd fds[CSocketCollection::kMaxEntries];
    for (uint32_t i = 0; i < count; ++i)
        fds[i] = {sockets.Socket(i).GetSocket(), POLLIN, 0};
    for (;;) {
        if (collector.Aborted()) return LX_OK;
        const auto now = Clock::now();
        // Checked before the cast, since a negative remainder would turn into a huge unsigned
        // value. Less than one millisecond is cut to 0 and counts as reached.
        const uint64_t capLeft =
            now >= capEnd
                ? 0
                : static_cast<uint64_t>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(capEnd - now).count());
        if (capLeft == 0) {
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                     "Discovery answers kept coming for %llu ms; collection ended.",
                     static_cast<unsigned long long>(cap));
            return collector.OnTimeout();
        }
        // With an idle time of 200 ms and 50 ms left to the cap, the poll waits 50 ms. Its silence
        // is then shorter than the idle time, so the loop goes round once more and ends at the
        // cap.
        const uint64_t wait = std::min(idle, capLeft);
        for (uint32_t i = 0; i < count; ++i)
            fds[i].revents = 0;
        // poll takes an int, and a value that turned negative would wait without end.
        const int r = poll(fds, count, wait > INT_MAX ? INT_MAX : static_cast<int>(wait));
        if (r < 0) {
            if (errno == EINTR) {
                LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_INFO, "select interrupted");
                // A signal is no failure. The next pass works out the time left to the cap again,
                // so repeated signals cannot extend the run past it.
                continue;
            }
            return LxTraceErrno(LX_TRACE_DISCOVERY, "select failed with error %d: %s", errno);
        }
        if (r == 0) {
            if (wait < idle) continue;  // the cap is reached; said above on the next pass
            // The clamped poll came back before the idle time was over: for 3,000,000,000 ms it
            // waited 2,147,483,647. That does not count as quiet, and the cap ends such a run.
            if (wait > INT_MAX) continue;
            return collector.OnTimeout();
        }
        // The abort flag is read again after each socket, so an abort raised while one answer is
        // handled leaves the remaining sockets unread.
        for (uint32_t i = 0; i < count && !collector.Aborted(); ++i) {
            // POLLERR is handled too: the read in OnReady can pick up the pending socket error,
            // which would otherwise make each following poll return at once.
            if ((fds[i].revents & (POLLIN | POLLERR)) == 0) continue;
            LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_INFO, "Interface %d ready.", static_cast<int>(i));
            const LxStatus status = collector.OnReady(sockets.Socket(i), sockets.Entry(i));
            // A failure on one interface is traced and the others are still served.
            if (status != LX_OK) {
                LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                         "Interface %d OnReady() returned 0x%x.", static_cast<int>(i),
                         LxValue(status));
            }
        }
    }
}

// Sends to the target alone if there is a unicast socket, else from each socket in the collection.
// LX_I_NO_DATA means that no datagram went out. The port argument applies to broadcasts; a target
// brings its own port.
LxStatus SendDiscoveryBroadcast(CSocketCollection& sockets, const uint8_t* command, bool allSubnets,
                                uint16_t port) {
    const uint16_t destinationPort = htons(port != 0 ? port : Gvcp::kPort);
    if (CUdpSocket* unicast = sockets.UnicastSocket()) {
        size_t sent = 0;
        const LxStatus status = unicast->SendTo(command, 8, sockets.Target(), &sent);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_OS, LX_GRADE_WARNING, "Error sending broadcast, Status 0x%08x.",
                     LxValue(status));
            return LX_I_NO_DATA;
        }
        return LX_OK;
    }
    if (sockets.Count() == 0) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_DETAIL,
                 "No broadcast sockets found, not sending request");
        // With no sockets this is a success, and CollectResponses then returns at once without
        // waiting.
        return LX_OK;
    }
    bool any = false;
    for (uint32_t i = 0; i < sockets.Count(); ++i) {
        const Lx::AdapterEntry& e = sockets.Entry(i);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = destinationPort;
        to.sin_addr.s_addr =
            allSubnets ? INADDR_BROADCAST : ((e.address.sin_addr.s_addr & e.netmask) | ~e.netmask);
        size_t sent = 0;
        const LxStatus status = sockets.Socket(i).SendTo(command, 8, to, &sent);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_OS, LX_GRADE_WARNING, "Error sending broadcast, Status 0x%08x.",
                     LxValue(status));
            continue;
        }
        any = true;
    }
    // One successful send is enough, as answers may still come in through that adapter.
    return any ? LX_OK : LX_I_NO_DATA;
}

}  // namespace LxImp

namespace Lx {

LxStatus Enumerator::Enumerate(Callee* callee, uint32_t timeoutMs, uint32_t options,
                               const sockaddr_in* target) {
    if (target != nullptr && target->sin_family != AF_INET) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE, "Only IPv4 addressing supported. Found %hu.",
                 static_cast<unsigned short>(target->sin_family));
        return LX_E_UNSUPPORTED_ADDRESS;
    }
    // Kept on the heap because the collection holds room for 64 entries and as many sockets,
    // whatever the number of adapters.
    auto sockets =
        std::unique_ptr<LxImp::CSocketCollection>(new (std::nothrow) LxImp::CSocketCollection);
    if (!sockets) return LX_E_OUT_OF_MEMORY;
    LxStatus status = sockets->Build(target);
    if (status == LX_OK) status = sockets->CreateBroadcastSockets();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE, "Failed create socket collection");
        return status;
    }
    uint8_t command[Gvcp::kHeaderSize];
    (void)Gvcp::BuildDiscoveryCommand(command, options);  // the array holds the command
    status = LxImp::SendDiscoveryBroadcast(*sockets, command, (options & kAllSubnets) != 0, 0);
    // This also covers LX_I_NO_DATA: when nothing was sent, no answer can come, so the wait is
    // skipped.
    if (status != LX_OK) return status;

    // Answers that arrive before collecting starts are not lost; they wait in the receive buffers
    // of the bound sockets. A given target sets the second argument just as the all-subnets option
    // does.
    LxImp::CEnumCollector collector(callee, (options & kAllSubnets) != 0 || target != nullptr);
    status = LxImp::CollectResponses(collector, *sockets, timeoutMs);
    // A failed collection is traced but not returned: once the command has been sent, the result
    // is LX_OK, with or without answers.
    if (status != LX_OK && status != LX_I_NO_DATA && status != LX_E_TIMEOUT) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_WARNING,
                 "Failed to collect device discovery responses. Status=0x%08x.", LxValue(status));
    }
    LX_TRACE(LX_TRACE_OS, LX_GRADE_DETAIL, "No responses - collection timed out");
    LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_DETAIL, "Discovery,Status 0x%x", LxValue(LX_OK));
    return LX_OK;
}

}  // namespace Lx
