#pragma once
// The stream grabber that needs no driver: a UDP socket, a receive thread of its own and a
// vedevov stream that places the packets, finds the losses and delivers the buffers. Resend
// requests go back to the camera as GVCP PACKETRESEND commands from the same socket.

#include <atomic>
#include <cstdint>

#include "platform/ManualResetEvent.h"
#include "transport/posix/CRefCounted.h"
#include "transport/posix/CThread.h"
#include "transport/posix/CUdpSocket.h"
#include "transport/gvsp/StreamGrabber.h"
#include "transport/vedevov/vedevov.h"

namespace LxImp {

class CStreamGrabberSocket final : public CRefCounted, public Lx::StreamGrabber {
public:
    // Property tags.
    enum Tag : uint32_t {
        kTagEnableResend = 0,
        kTagPacketTimeout = 1,
        kTagFrameRetention = 2,
        kTagSocketBufferSize = 3,  // kB
        kTagReceiveThread = 4,     // 8 bytes: the receive thread's id, 0 when it does not run
        kTagTotalBufferCount = 5,
        kTagFailedBufferCount = 6,
        kTagBufferUnderrunCount = 7,
        kTagTotalPacketCount = 8,
        kTagFailedPacketCount = 9,
        kTagResendRequestCount = 10,
        kTagResendPacketCount = 11,
    };
    // The receive wait never exceeds this, so packet time-outs and frame retention are served
    // at least four times a second even when the stream's own due time is further away.
    static constexpr uint32_t kMaxReceiveTimeoutMs = 250;
    static constexpr uint32_t kInitialReceiveTimeoutMs = 20;
    // Each datagram lands in a receive area of at least this many bytes.
    static constexpr uint32_t kReceiveAreaBytes = 16384;

    // shared: the camera sends to a group or broadcast address (`multicast`), not to the local
    // address alone; the socket is then left unconnected, since a connected socket takes only
    // datagrams addressed to its own interface address.
    static LxStatus Create(uint16_t channel, const sockaddr_in& camera, const sockaddr_in& local,
                           const sockaddr_in& multicast, bool shared, Lx::StreamGrabber** grabber);

    LxStatus Release() override;
    LxStatus GetProperty(uint32_t tag, void* value, uint64_t size, uint64_t* sizeOut) override;
    LxStatus SetProperty(uint32_t tag, const void* value, uint64_t size) override;
    LxStatus GetLocalAddress(sockaddr_in* address) override;
    LxStatus GetType(Lx::StreamGrabberType* type) override;
    LxStatus AllocateResources(uint32_t maxBuffers, uint64_t largestPayload, uint16_t packetSize,
                               uint32_t receiveWindow, bool extendedIds) override;
    LxStatus FreeResources() override;
    LxStatus AttachBuffer(void* leader, uint32_t leaderSize, void* payload, uint64_t payloadSize,
                          void* trailer, uint32_t trailerSize, uintptr_t userContext,
                          AttachedBuffer** buffer) override;
    LxStatus RetrieveBuffer(uintptr_t* userContext, Lx::GrabbedBufferInfo* info) override;
    LxStatus NoteStarts(uint32_t carried, uint32_t cutting) override;
    LxStatus RegisterEvent(rg::ManualResetEventPtr event) override;
    LxStatus Flush() override;
    LxStatus DeliverComplete() override;

    // The receive wait in ms now in force (min(PacketTimeout, 250) once refreshed).
    uint32_t ReceiveTimeout() const { return m_receiveTimeout.load(); }
    // Datagrams that did not fit the receive area and were dropped whole.
    uint64_t TruncatedDatagrams() const { return m_truncated.load(); }
    // Datagrams shorter than a GVSP header, dropped: they carry no packet.
    uint64_t ShortDatagrams() const { return m_short.load(); }

    class CBufferContext final : public AttachedBuffer {
    public:
        CBufferContext(CStreamGrabberSocket* grabber, uint32_t index, uint32_t generation);
        virtual ~CBufferContext();
        LxStatus Queue() override;
        LxStatus Detach() override;

    private:
        CStreamGrabberSocket* m_grabber;
        uint32_t m_index;
        uint32_t m_generation;
    };

    class CGvspReceiveThread final : public Posix::CThread {
    public:
        explicit CGvspReceiveThread(CStreamGrabberSocket* grabber) : m_grabber(grabber) {}
        // A destructor has no one to report to; FreeResources has joined and traced already.
        ~CGvspReceiveThread() override { (void)Join(nullptr, Posix::LX_INFINITE); }
        LxStatus Run() override { return m_grabber->ReceiveLoop(); }

    private:
        CStreamGrabberSocket* m_grabber;
    };

    // Builds a PACKETRESEND command (20 bytes, 28 with 64-bit block ids) into `out` (room for
    // Gvcp::kMaxMessage bytes); answers
    // its length. Request ids come from two process-wide counters that skip 0.
    static size_t BuildResendRequest(uint8_t* out, uint16_t channel, uint64_t block,
                                     bool extendedIds, uint32_t first, uint32_t last);

private:
    CStreamGrabberSocket() : m_thread(this) {}
    ~CStreamGrabberSocket() override;

    LxStatus ReceiveLoop();
    // Empties the socket of what an earlier acquisition left in it.
    void DiscardWaitingDatagrams();
    static constexpr int kMaxDiscardedDatagrams = 1 << 20;
    static int32_t Receive(GvspSlot* slots, uint32_t count, void* context);
    void RefreshReceiveTimeout();
    static uint32_t SendResendRequest(uint64_t block, int32_t extendedIds, uint32_t first,
                                      uint32_t last, void* user);

    std::atomic<uint32_t> m_generation{0};
    CUdpSocket m_socket;
    GvspStream* m_stream = nullptr;
    CGvspReceiveThread m_thread;
    // Set by FreeResources to stop the receive thread, which waits on it beside its socket;
    // reset before the thread starts again.
    rg::ManualResetEvent m_stop;
    std::atomic<uint32_t> m_receiveTimeout{kInitialReceiveTimeoutMs};
    std::atomic<uint32_t> m_receiveArea{kReceiveAreaBytes};
    std::atomic<uint64_t> m_truncated{0};
    std::atomic<uint64_t> m_short{0};
    sockaddr_in m_camera{};
    sockaddr_in m_local{};
    uint16_t m_channel = 0;
};

}  // namespace LxImp
