#include "transport/gvsp/CStreamGrabberSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "transport/gvcp/GvcpPackets.h"
#include "transport/base/LxTrace.h"
#include "transport/gvsp/PacketPace.h"
#include "transport/gvsp/StreamGrabberAddresses.h"
#include "transport/gvsp/StreamSettings.h"
#include "transport/posix/ThreadPriority.h"

namespace LxImp {

namespace {

// Process-wide request ids of resend commands, one counter per form. A request id of 0 is
// not a valid GVCP id, so the counters go from 65535 to 1.
std::atomic<uint16_t> g_resendId{1};
std::atomic<uint16_t> g_resendIdExtended{1};

uint16_t NextRequestId(std::atomic<uint16_t>& counter) {
    uint16_t id = counter.fetch_add(1, std::memory_order_relaxed);
    while (id == 0)
        id = counter.fetch_add(1, std::memory_order_relaxed);
    return id;
}

constexpr int kBatch = LxStreamSettings::kReceiveBatch;

// One receive batch: each datagram's header lands in its own receive area, its data where the
// stream expects that packet (straight into the buffer) and whatever does not fit there
// behind the header. Filled in by the stream's call of Receive.
struct ReceiveBatch {
    CStreamGrabberSocket* grabber;
    int fd;
    size_t header;
    size_t datagramBytes;  // each datagram's receive area
    iovec iov[kBatch][3];
    mmsghdr msgs[kBatch];
};

namespace S = LxStreamSettings;

// vedevov answers statuses of its own layer, each with the number of the transport status of
// the same meaning: this is where one becomes a transport status, as it stands.
static_assert(GVSP_OK == LxValue(LX_OK) && GVSP_I_NO_DATA == LxValue(LX_I_NO_DATA) &&
              GVSP_E_INVALID_PARAMETER == LxValue(LX_E_INVALID_PARAMETER) &&
              GVSP_E_BUFFER_INCOMPLETE == LxValue(LX_E_BUFFER_INCOMPLETE) &&
              GVSP_E_BUFFER_FLUSHED == LxValue(LX_E_BUFFER_FLUSHED) &&
              GVSP_E_RESOURCES == LxValue(LX_E_RESOURCES));
LxStatus FromGvsp(uint32_t status) {
    return LxStatus{status};
}
uint32_t CoalesceMicroseconds() {
    static const uint32_t us =
        S::FromEnvironment(S::kCoalesceVariable, S::kCoalesceDefaultUs, S::kCoalesceMaxUs);
    return us;
}
uint32_t ResendHoldoffMs() {
    static const uint32_t ms = S::FromEnvironment(
        S::kResendHoldoffVariable, S::kResendHoldoffDefaultMs, S::kResendHoldoffMaxMs);
    return ms;
}
uint32_t ResendLimit() {
    static const uint32_t n =
        S::FromEnvironment(S::kResendLimitVariable, S::kResendLimitDefault, S::kResendLimitMax);
    return n;
}

// A normal user may not raise the receive thread's priority nor its socket buffer beyond
// net.core.rmem_max: expected, so said once per process, as information.
std::atomic<bool> g_priorityRefusalTraced{false};
std::atomic<bool> g_bufferCapTraced{false};

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Linux keeps twice the SO_RCVBUF asked for (half of it for its own bookkeeping) and reports
// the doubled figure; the grabber reports and compares what can hold data, the size asked for.
constexpr int kKernelRcvbufFactor = 2;

// Whether an event's descriptor is readable now (set), without waiting. A broken descriptor
// counts as set: the thread that polls it must stop rather than spin.
bool IsSet(int eventFd) {
    pollfd p{eventFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

}  // namespace

size_t CStreamGrabberSocket::BuildResendRequest(uint8_t* out, uint16_t channel, uint64_t block,
                                                bool extendedIds, uint32_t first, uint32_t last) {
    if (extendedIds)
        return Gvcp::BuildPacketResendCommandExtended(out, NextRequestId(g_resendIdExtended),
                                                      channel, block, first, last);
    return Gvcp::BuildPacketResendCommand(out, NextRequestId(g_resendId), channel,
                                          static_cast<uint16_t>(block), first, last);
}

LxStatus CStreamGrabberSocket::Create(uint16_t channel, const sockaddr_in& camera,
                                      const sockaddr_in& local, const sockaddr_in& multicast,
                                      bool shared, Lx::StreamGrabber** out) {
    if (!out) return LX_E_INVALID_PARAMETER;
    *out = nullptr;
    if (const LxStatus s = CheckStreamAddresses(camera, local, multicast); s != LX_OK) return s;
    CStreamGrabberSocket* g = nullptr;
    try {
        g = new CStreamGrabberSocket;  // its stop event may fail to open (no descriptor left)
    } catch (const std::exception&) {
        g = nullptr;
    }
    if (!g) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to allocate stream grabber.");
        return LX_E_OUT_OF_MEMORY;
    }
    g->m_camera = camera;
    g->m_local = local;
    g->m_channel = channel;
    auto fail = [g](LxStatus s) {
        (void)g->Release();  // answers LX_OK always
        return s;
    };
    LxStatus s = g->m_socket.Open();
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to open socket for stream grabber. Status = 0x%08X.", LxValue(s));
        return fail(s);
    }
    // Receivers of one group or broadcast stream share its port. A unicast stream's port is
    // never shared: Linux hands unicast datagrams to the newest socket bound with
    // SO_REUSEADDR, so any later socket (of any user) would take the stream.
    if (shared && Lx::IsSharedStreamAddress(multicast.sin_addr.s_addr)) {
        const int one = 1;
        if ((s = g->m_socket.SetOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one)) != LX_OK) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Failed to set socket option SO_REUSEADDR. Status = 0x%08X.", LxValue(s));
            return fail(s);
        }
    }
    if ((s = g->m_socket.BindPort(ntohs(local.sin_port))) != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to bind socket. Status = 0x%08X.\n",
                 LxValue(s));
        return fail(s);
    }
    // Connecting fixes the interface address towards the camera that GetLocalAddress reports,
    // and keeps other hosts' datagrams out. An unknown camera (255.255.255.255) is not
    // connected: the socket then takes the stream from anyone. Neither is a socket whose
    // stream goes to a group or broadcast address.
    if (camera.sin_addr.s_addr != INADDR_BROADCAST && !shared) {
        sockaddr_in peer = camera;
        peer.sin_port = 0;
        if ((s = g->m_socket.Connect(peer)) != LX_OK) {
            LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to connect socket. Status = 0x%08X.\n",
                     LxValue(s));
            return fail(s);
        }
    }
    if ((s = JoinStreamGroup(g->m_socket, multicast, local)) != LX_OK) return fail(s);
    if ((s = FromGvsp(GvspStreamCreate(g, &SendResendRequest, &g->m_stream))) != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to open GVSP stream. Status = 0x%08X.",
                 LxValue(s));
        return fail(s);
    }
    // Settings of a stream just made: they fail only for a null stream.
    (void)GvspStreamSetResendHoldoff(g->m_stream, ResendHoldoffMs());
    (void)GvspStreamSetResendLimit(g->m_stream, ResendLimit());
    *out = g;
    return LX_OK;
}

CStreamGrabberSocket::~CStreamGrabberSocket() {
    // Release has freed the resources: the thread is not running here, and joining a thread
    // that has ended cannot fail.
    (void)m_thread.Join(nullptr, Posix::LX_INFINITE);
    GvspStreamDestroy(m_stream);
}

LxStatus CStreamGrabberSocket::Release() {
    // Release cannot fail: what FreeResources could not do it has traced.
    (void)FreeResources();
    GvspStream* s = m_stream;
    m_stream = nullptr;
    GvspStreamDestroy(s);
    DropRef();
    return LX_OK;
}

LxStatus CStreamGrabberSocket::GetProperty(uint32_t tag, void* value, uint64_t size,
                                           uint64_t* sizeOut) {
    if (!value) return LX_E_INVALID_PARAMETER;
    if (tag == kTagReceiveThread) {
        if (size != 8) return LX_E_INVALID_PARAMETER;
        const uint64_t tid =
            m_thread.IsStarted() ? static_cast<uint64_t>(m_thread.GetThreadId()) : 0;
        std::memcpy(value, &tid, 8);
        if (sizeOut) *sizeOut = 8;
        return LX_OK;
    }
    if (size != 4 || tag > kTagResendPacketCount) return LX_E_INVALID_PARAMETER;
    uint32_t v = 0;
    LxStatus s = LX_OK;
    switch (tag) {
        case kTagEnableResend:
            s = FromGvsp(GvspStreamGetEnableResend(m_stream, &v));
            break;
        case kTagPacketTimeout:
            s = FromGvsp(GvspStreamGetPacketTimeout(m_stream, &v));
            break;
        case kTagFrameRetention:
            s = FromGvsp(GvspStreamGetFrameRetention(m_stream, &v));
            break;
        case kTagSocketBufferSize: {
            int bytes = 0;
            size_t len = sizeof bytes;
            s = m_socket.GetOption(SOL_SOCKET, SO_RCVBUF, &bytes, &len);
            if (s == LX_OK) {
                std::memcpy(value, &(v = static_cast<uint32_t>(bytes / kKernelRcvbufFactor) >> 10),
                            4);
                if (sizeOut) *sizeOut = len;
            }
            return s;
        }
        case kTagTotalBufferCount:
            s = FromGvsp(GvspStreamGetCounterBufferTotal(m_stream, &v));
            break;
        case kTagFailedBufferCount:
            s = FromGvsp(GvspStreamGetCounterBufferFailed(m_stream, &v));
            break;
        case kTagBufferUnderrunCount:
            s = FromGvsp(GvspStreamGetCounterBufferUnderruns(m_stream, &v));
            break;
        case kTagTotalPacketCount:
            s = FromGvsp(GvspStreamGetCounterPacketsTotal(m_stream, &v));
            break;
        case kTagFailedPacketCount:
            s = FromGvsp(GvspStreamGetCounterPacketsFailed(m_stream, &v));
            break;
        case kTagResendRequestCount:
            s = FromGvsp(GvspStreamGetCounterResendRequests(m_stream, &v));
            break;
        case kTagResendPacketCount:
            s = FromGvsp(GvspStreamGetCounterResendPackets(m_stream, &v));
            break;
    }
    if (s == LX_OK) std::memcpy(value, &v, 4);
    if (sizeOut) *sizeOut = 4;
    return s;
}

LxStatus CStreamGrabberSocket::SetProperty(uint32_t tag, const void* value, uint64_t size) {
    if (!value || size != 4) return LX_E_INVALID_PARAMETER;
    uint32_t v = 0;
    std::memcpy(&v, value, 4);
    switch (tag) {
        case kTagEnableResend:
            return FromGvsp(GvspStreamSetEnableResend(m_stream, v));
        case kTagPacketTimeout: {
            const LxStatus s = FromGvsp(GvspStreamSetPacketTimeout(m_stream, v));
            RefreshReceiveTimeout();
            return s;
        }
        case kTagFrameRetention:
            return FromGvsp(GvspStreamSetFrameRetention(m_stream, v));
        case kTagSocketBufferSize: {
            if (v > (static_cast<uint32_t>(INT_MAX) >> 10)) return LX_E_INVALID_PARAMETER;
            const int bytes = static_cast<int>(v << 10);
            // A privileged process may go beyond the system's cap (net.core.rmem_max); the plain
            // option is capped there silently, which GetProperty then shows.
            if (m_socket.SetOption(SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == LX_OK)
                return LX_OK;
            const LxStatus s = m_socket.SetOption(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
            if (s == LX_OK) {
                uint32_t granted = 0;
                if (GetProperty(kTagSocketBufferSize, &granted, 4, nullptr) == LX_OK &&
                    granted < v && !g_bufferCapTraced.exchange(true))
                    LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO,
                             "Socket receive buffer of %u kB asked for, %u kB granted "
                             "(net.core.rmem_max).",
                             v, granted);
            }
            return s;
        }
        default:
            return LX_E_INVALID_PARAMETER;
    }
}

LxStatus CStreamGrabberSocket::GetLocalAddress(sockaddr_in* address) {
    if (!address) return LX_E_INVALID_PARAMETER;
    m_socket.GetLocalAddress(address);
    // An unconnected socket is bound to every address: the interface is the one it was made for.
    if (address->sin_addr.s_addr == INADDR_ANY) address->sin_addr = m_local.sin_addr;
    return LX_OK;
}

LxStatus CStreamGrabberSocket::GetType(Lx::StreamGrabberType* type) {
    if (type) *type = Lx::kStreamGrabberSocket;
    return LX_OK;
}

void CStreamGrabberSocket::RefreshReceiveTimeout() {
    uint32_t t = 0;
    if (GvspStreamGetPacketTimeout(m_stream, &t) == GVSP_OK)
        m_receiveTimeout = t < kMaxReceiveTimeoutMs ? t : kMaxReceiveTimeoutMs;
}

LxStatus CStreamGrabberSocket::AllocateResources(uint32_t maxBuffers, uint64_t largestPayload,
                                                 uint16_t packetSize, uint32_t, bool extendedIds) {
    LxStatus s = FromGvsp(
        GvspStreamAllocResources(m_stream, maxBuffers, largestPayload, packetSize, extendedIds));
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to allocate stream resources. Status = 0x%08x.\n", LxValue(s));
        return s;
    }
    RefreshReceiveTimeout();
    DiscardWaitingDatagrams();
    // Jumbo packets larger than the usual receive area get an area that holds them whole.
    const uint32_t datagram = packetSize > 28 ? packetSize - 28u : 0u;
    m_receiveArea = datagram > kReceiveAreaBytes ? datagram : kReceiveAreaBytes;
    m_stop.Reset();
    if ((s = m_thread.Start()) != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to create GVSP receive thread. Status = 0x%08X.", LxValue(s));
        if (const uint32_t f = GvspStreamFreeResources(m_stream); f != GVSP_OK)
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Failed to free GVSP stream resources. Status = 0x%08x.", f);
        return s;
    }
    int lo = 0, hi = 0;
    Posix::GetAbsolutePriorityRange(&lo, &hi);
    const int prio = Posix::ReceiveThreadPriority(lo, hi);
    const uint32_t err = Posix::SetAbsoluteThreadPriority(m_thread.GetThreadId(), prio);
    if (err != 0) {
        if (!g_priorityRefusalTraced.exchange(true))
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO,
                     "Failed to set receive thread prio. Will use default. err = %i.",
                     static_cast<int>(err));
    } else
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO, "Receive thread will default to prio %i.", prio);
    return LX_OK;
}

void CStreamGrabberSocket::DiscardWaitingDatagrams() {
    // Datagrams still in the socket came before this acquisition, for frames that are gone
    // (perhaps with another packet size): placed now they would make a frame of stale packets.
    // Bounded, since a shared stream may keep arriving while this runs.
    const int fd = m_socket.GetSocket();
    uint64_t dropped = 0;
    for (int i = 0; i < kMaxDiscardedDatagrams; ++i) {
        if (recv(fd, nullptr, 0, MSG_DONTWAIT | MSG_TRUNC) < 0) break;
        ++dropped;
    }
    if (dropped)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO,
                 "Discarded %llu datagrams of an earlier acquisition.",
                 static_cast<unsigned long long>(dropped));
}

LxStatus CStreamGrabberSocket::FreeResources() {
    m_generation.fetch_add(1);
    LxStatus result = LX_OK;
    if (m_thread.IsStarted()) {
        m_stop.Set();
        if (const LxStatus s = m_thread.Join(nullptr, Posix::LX_INFINITE); s != LX_OK) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Failed to join GVSP receive thread. Status = 0x%08x.", LxValue(s));
            result = s;
        }
    }
    // Both run even after a failure above: the buffers go back to the user and the pool is
    // freed; the first failure is what the caller learns.
    if (const LxStatus s = FromGvsp(GvspStreamFlush(m_stream)); s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to flush GVSP stream. Status = 0x%08x.",
                 LxValue(s));
        if (result == LX_OK) result = s;
    }
    if (const LxStatus s = FromGvsp(GvspStreamFreeResources(m_stream)); s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to free GVSP stream resources. Status = 0x%08x.", LxValue(s));
        if (result == LX_OK) result = s;
    }
    return result;
}

LxStatus CStreamGrabberSocket::AttachBuffer(void* leader, uint32_t leaderSize, void* payload,
                                            uint64_t payloadSize, void* trailer,
                                            uint32_t trailerSize, uintptr_t userContext,
                                            AttachedBuffer** buffer) {
    if (!buffer) return LX_E_INVALID_PARAMETER;
    *buffer = nullptr;
    uint32_t index = 0;
    const LxStatus s =
        FromGvsp(GvspStreamAttachBuffer(m_stream, leader, leaderSize, payload, payloadSize, trailer,
                                        trailerSize, userContext, &index));
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to attach buffer at pool. Status 0x%08x\n", LxValue(s));
        return s;
    }
    auto* c = new (std::nothrow) CBufferContext(this, index, m_generation.load());
    if (!c) {
        if (const uint32_t d = GvspStreamDetachBuffer(m_stream, index); d != GVSP_OK)
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to detach buffer. Status = 0x%08x.",
                     d);
        return LX_E_OUT_OF_MEMORY;
    }
    *buffer = c;
    return LX_OK;
}

LxStatus CStreamGrabberSocket::RetrieveBuffer(uintptr_t* userContext, Lx::GrabbedBufferInfo* info) {
    if (!info) return LX_E_INVALID_PARAMETER;
    uintptr_t ctx = 0;
    uint16_t leader = 0, trailer = 0;
    uint64_t payload = 0, block = 0;
    uint32_t status = 0;
    GvspBufferNote note;
    const LxStatus s = FromGvsp(
        GvspStreamGetBuffer(m_stream, &ctx, &leader, &payload, &trailer, &block, &status, &note));
    if (s != LX_OK) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to wait for buffer at pool. Status 0x%08x\n", LxValue(s));
        return s;
    }
    if (userContext) *userContext = ctx;
    info->status = FromGvsp(status);
    info->leaderBytes = leader;
    info->payloadBytes = payload;
    info->trailerBytes = trailer;
    info->blockId = block;
    info->starts = note.starts;
    info->resent = note.resent;
    info->asked = note.asked;
    return LX_OK;
}

LxStatus CStreamGrabberSocket::NoteStarts(uint32_t carried, uint32_t cutting) {
    return FromGvsp(GvspStreamNoteStarts(m_stream, carried, cutting));
}

LxStatus CStreamGrabberSocket::RegisterEvent(rg::ManualResetEventPtr event) {
    const LxStatus s = FromGvsp(GvspStreamRegisterEvent(m_stream, std::move(event)));
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to register event object with stream. Status = 0x%08x.\n", LxValue(s));
    return s;
}

LxStatus CStreamGrabberSocket::Flush() {
    const LxStatus s = FromGvsp(GvspStreamFlush(m_stream));
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to flush GVSP stream. Status = 0x%08x.",
                 LxValue(s));
    return s;
}

LxStatus CStreamGrabberSocket::DeliverComplete() {
    const LxStatus s = FromGvsp(GvspStreamDeliverCompleteBuffers(m_stream));
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to deliver the complete GVSP buffers. Status = 0x%08x.", LxValue(s));
    return s;
}

uint32_t CStreamGrabberSocket::SendResendRequest(uint64_t block, int32_t extendedIds,
                                                 uint32_t first, uint32_t last, void* user) {
    auto* g = static_cast<CStreamGrabberSocket*>(user);
    uint8_t packet[Gvcp::kMaxMessage];
    const size_t length =
        BuildResendRequest(packet, g->m_channel, block, extendedIds != 0, first, last);
    size_t sent = 0;
    const LxStatus s = g->m_socket.SendTo(packet, length, g->m_camera, &sent);
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to send resend request to StreamChannel %d. Status = 0x%08x.\n",
                 g->m_channel, LxValue(s));
    return LxValue(s);
}

int32_t CStreamGrabberSocket::Receive(GvspSlot* slots, uint32_t count, void* context) {
    auto* b = static_cast<ReceiveBatch*>(context);
    for (uint32_t i = 0; i < count; ++i) {
        iovec* v = b->iov[i];
        const size_t room = slots[i].room;
        v[0] = {slots[i].datagram, b->header};
        int n = 1;
        if (room) v[n++] = {slots[i].area, room};
        v[n++] = {slots[i].datagram + b->header + room, b->datagramBytes - b->header - room};
        b->msgs[i].msg_hdr.msg_iovlen = n;
    }
    const int n = recvmmsg(b->fd, b->msgs, count, MSG_DONTWAIT, nullptr);
    if (n < 0) return -errno;
    for (int i = 0; i < n; ++i) {
        slots[i].length = b->msgs[i].msg_len;
        if (b->msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
            // Longer than the receive area: what is here is not the whole packet, so none of
            // it is placed. The loss window asks for it again.
            slots[i].length = 0;
            b->grabber->m_truncated.fetch_add(1, std::memory_order_relaxed);
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_WARNING,
                     "Dropped a GVSP datagram longer than %zu bytes.", b->datagramBytes);
        } else if (slots[i].length < b->header) {
            // Shorter than a GVSP header: it carries no packet, and the stream passes it over.
            b->grabber->m_short.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return n;
}

LxStatus CStreamGrabberSocket::ReceiveLoop() {
    // The stream and everything handed to it below stay valid while this thread runs, and its
    // calls here fail only for a null stream or pointer: their statuses are not looked at.
    int32_t ei = 0;
    (void)GvspStreamGetExtendedIds(m_stream, &ei);
    const size_t area = m_receiveArea.load();
    // One receive area per datagram of a batch, made once per acquisition: nothing is
    // allocated per packet. A datagram's data goes straight into the user's buffer where the
    // stream expects it, else behind its header here, and is copied to its place from there.
    std::vector<uint8_t> memory(area * kBatch);
    const int fd = m_socket.GetSocket();
    auto batch = std::make_unique<ReceiveBatch>();
    batch->grabber = this;
    batch->fd = fd;
    batch->header = ei ? kGvspHeaderSizeExtended : kGvspHeaderSize;
    batch->datagramBytes = area;
    GvspSlot slots[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        slots[i].datagram = memory.data() + i * area;
        batch->msgs[i] = {};
        batch->msgs[i].msg_hdr.msg_iov = batch->iov[i];
    }
    // The kernel reports the doubled size and spends about half on bookkeeping: the other
    // half holds packets.
    int rcvbuf = 0;
    socklen_t optlen = sizeof rcvbuf;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &optlen);
    const uint64_t holdsUs = static_cast<uint64_t>(rcvbuf > 0 ? rcvbuf : 0) / kKernelRcvbufFactor /
                             LxStreamSettings::kCoalesceWireBytesPerUs;
    const uint64_t capNs = std::min<uint64_t>(CoalesceMicroseconds(), holdsUs / 4) * 1000;
    // A sleeping thread wakes within microseconds of its time, not within the default 50.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    PacketPace pace;
    bool idleHandled = false;
    const int stopFd = m_stop.Fd();
    for (;;) {
        // Takes what is queued without waiting: a busy wire costs one system call per batch
        // rather than per packet. Only an empty queue waits, outside the stream's lock.
        int32_t n = 0;
        (void)GvspStreamReceive(m_stream, slots, kBatch, &Receive, batch.get(), &n);
        if (n == kBatch) {
            // A wire that keeps the queue full never lets the thread wait: the stop event is
            // looked at between batches, one system call per batch of datagrams.
            pace.Took(kBatch);
            if (IsSet(stopFd)) break;
            continue;
        }
        if (n < 0) {
            const int err = -n;
            // An ICMP answer to a resend request (port or host unreachable) surfaces on the
            // connected socket as an error; it says nothing about the stream, so no pause.
            if (err == EINTR || err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK) {
                LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                         "Failed to receive GVSP data packet. Status = 0x%08x.\n",
                         LxValue(MapErrno(err)));
                if (m_stop.Wait(10)) break;
                continue;
            }
            n = 0;
        }
        // The queue is drained. While packets of the frame are still to come, a pause lets
        // one wake-up take many of them, in batches.
        pace.Took(static_cast<uint32_t>(n));
        uint32_t toCome = 0;
        (void)GvspStreamGetPacketsToCome(m_stream, &toCome);
        pace.Drained(MonotonicNs(), toCome > 0);
        if (n > 0) idleHandled = false;
        uint32_t due = UINT32_MAX;
        (void)GvspStreamGetTimeToNextDue(m_stream, &due);
        const uint64_t pause =
            ReceivePauseNs(toCome, pace.PerPacketNs(), capNs, static_cast<uint64_t>(due) * 1000000);
        if (pause) {
            const timespec span{0, static_cast<long>(pause)};  // below the 20 ms cap
            pollfd p{stopFd, POLLIN, 0};
            if (ppoll(&p, 1, &span, nullptr) > 0) break;  // stopped (or the event broke)
            continue;
        }
        // Wait for the next packet, no longer than the stream has something to do on its
        // own: a gap to ask for, the packet time-out, an incomplete buffer's retention.
        uint32_t timeout = std::min(m_receiveTimeout.load(std::memory_order_relaxed), due);
        // What is due once was served: a tick that has not moved on yet waits 1 ms.
        if (timeout == 0 && idleHandled) timeout = 1;
        // The stop event is waited on beside the socket, so a stop ends the wait at once.
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(p, 2, static_cast<int>(timeout));
        if (ready > 0 && p[1].revents != 0) break;
        if (ready != 0) continue;  // data (or an error the next receive reports)
        // Nothing came for a while: ask for what is still missing and let incomplete buffers
        // leave after their retention.
        (void)GvspStreamHandlePacketTimeout(m_stream);
        (void)GvspStreamDeliverBuffers(m_stream);
        idleHandled = timeout == 0;
        pace.Interrupted();
    }
    return LX_OK;
}

CStreamGrabberSocket::CBufferContext::CBufferContext(CStreamGrabberSocket* grabber, uint32_t index,
                                                     uint32_t generation)
    : m_grabber(grabber), m_index(index), m_generation(generation) {
    m_grabber->AddRef();
}

CStreamGrabberSocket::CBufferContext::~CBufferContext() {
    m_grabber->DropRef();
}

LxStatus CStreamGrabberSocket::CBufferContext::Queue() {
    // A handle from before FreeResources names a context index of the old pool; in a pool
    // allocated since, that index may belong to another buffer.
    const LxStatus s = m_grabber->m_generation.load() == m_generation
                           ? FromGvsp(GvspStreamQueue(m_grabber->m_stream, m_index))
                           : LX_E_INVALID_PARAMETER;
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to queue buffer. Status = 0x%08x.",
                 LxValue(s));
    return s;
}

LxStatus CStreamGrabberSocket::CBufferContext::Detach() {
    LxStatus s = LX_OK;
    if (m_grabber->m_generation.load() == m_generation) {
        s = FromGvsp(GvspStreamDetachBuffer(m_grabber->m_stream, m_index));
        if (s != LX_OK)
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE, "Failed to detach buffer. Status = 0x%08x.",
                     LxValue(s));
    }
    delete this;
    return s;
}

}  // namespace LxImp
