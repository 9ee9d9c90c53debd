// The camera's stream channel: makes a frame at the frame rate while the channel is open and
// acquisition runs, cuts it into GVSP leader, payload and trailer packets, applies the stream
// fault knobs, paces the packets like a link of the configured rate, keeps recent frames in a
// history and answers resend requests from it.
#pragma once

#include "Config.h"
#include "DatagramBatch.h"
#include "Device.h"
#include "Knobs.h"
#include "Protocol.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace camsim {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void PostEvent(uint16_t id, uint64_t blockId, uint64_t timestamp) = 0;
};

// One frame as sent, kept for resends.
struct SentFrame {
    uint64_t blockId = 0;  // as on the wire (16 bits wide in the standard form)
    bool extended = false;
    uint64_t timestamp = 0;
    uint32_t payloadPerPacket = 0;
    uint32_t width = 0, height = 0;  // height of the whole frame
    uint32_t destIp = 0;
    uint16_t destPort = 0;
    std::shared_ptr<const Bytes> data;
    uint32_t TrailerId() const {
        return uint32_t((data->size() + payloadPerPacket - 1) / payloadPerPacket) + 1;
    }
};

// The longest head PutStreamPacketHead writes: an extended header and the image leader.
constexpr size_t kStreamPacketHeadMax = kGvspHeaderExtended + kLeaderImageSize;

// Writes the start of packet `packetId` of a frame (0 leader, 1..N payload, N+1 trailer) to
// `head` (kStreamPacketHeadMax bytes): its GVSP header, and the leader's or trailer's fields.
// Returns its length; `body` is set to the frame bytes that follow it in the datagram.
size_t PutStreamPacketHead(const SentFrame& f, uint32_t packetId, bool resent, uint8_t* head,
                           std::span<const uint8_t>& body);

// Builds the whole datagram of one packet of a frame.
Bytes BuildStreamPacket(const SentFrame& f, uint32_t packetId, bool resent);

// Block id that follows `id` (16-bit ids skip 0 when they wrap; 64-bit ids never wrap to 0).
uint64_t NextBlockId(uint64_t id, bool extended);

class Streamer {
public:
    Streamer(Device& device, const Config& config, Knobs& knobs, EventSink& events);
    ~Streamer();

    void Start();
    void Stop();
    void Wake();
    void Resend(const ResendRequest& r);
    void FireTestPacket();
    void SetCablePulled(bool pulled);

    uint16_t SourcePort() const { return m_sourcePort; }
    // The most packets the stream thread sent while a resend request waited for it, counted
    // from the request's arrival: how promptly requests are served, whatever the scheduler
    // did to the threads around it.
    uint64_t LongestResendWaitPackets() const { return m_longestResendWait.load(); }

private:
    struct Outgoing {
        std::chrono::steady_clock::time_point due;
        uint32_t ip;
        uint16_t port;
        Bytes bytes;
        uint64_t frame;  // the frame log's record of the packet's frame (0: none)
    };
    // A frame begun, for the frame log: written once none of its packets waits any more.
    struct WireRecord {
        uint64_t acquisition = 0, blockId = 0, timestamp = 0;
        bool cut = false;
        bool begun = true;     // still being made: more of its packets may come
        uint32_t pending = 0;  // its packets held back or gathered, not yet sent
        int64_t firstFrom = 0, firstTo = 0, lastTo = 0;  // CLOCK_MONOTONIC ns (0: none sent)
    };
    void Run();
    void SendFrame(const StreamSettings& s, uint64_t generation);
    uint64_t LeaderTimestamp(const StreamSettings& s);
    void ServeResends();
    // `frame`: the frame log's record of a packet of a frame's first sending (0: none).
    void EmitPacket(const SentFrame& f, uint32_t packetId, bool resent, uint64_t frame = 0);
    // Applies the delay, then pacing.
    void Emit(uint32_t ip, uint16_t port, Bytes bytes, uint64_t frame = 0);
    void FlushDue(bool all);
    void SendNow(uint32_t ip, uint16_t port, const Bytes& bytes, uint64_t frame = 0);
    void Pace(size_t datagramBytes);  // waits for the link as the datagram is gathered
    void Gather(uint64_t frame);      // before a datagram joins the batch
    void FlushBatch();
    WireRecord* Record(uint64_t frame);
    void WriteFrameLog();
    struct PooledFrame {
        std::shared_ptr<Bytes> bytes;
        uint64_t scene = 0;  // generation of the scene whose range half it holds (0: none)
    };
    PooledFrame& FrameStorage(size_t size);
    const SentFrame* FindFrame(uint64_t blockId, bool extended) const;
    void ApplyDoNotFragment(bool on);

    Device& m_device;
    Config m_config;
    Knobs& m_knobs;
    EventSink& m_events;
    int m_socket = -1;
    uint16_t m_sourcePort = 0;
    bool m_dontFragment = false;

    std::thread m_thread;
    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_wake = false;
    bool m_fireTest = false;
    std::deque<ResendRequest> m_resends;
    uint64_t m_resendsArrivedAt = 0;  // m_emitted when the oldest waiting request came
    bool m_cablePulled = false;

    // Stream thread only
    std::deque<SentFrame> m_history;
    std::deque<Outgoing> m_delayed;
    std::chrono::steady_clock::time_point m_linkFree{};
    uint32_t m_packetDelayNs = 0;  // SCPD, in timestamp ticks of 1 ns
    uint64_t m_nextBlock = 1;
    camsim_scene m_cachedScene{};
    std::shared_ptr<Bytes> m_rangeHalf;
    uint64_t m_sceneGeneration = 0;        // counts changes of m_cachedScene
    std::vector<PooledFrame> m_framePool;  // frame storage, reused once no frame holds it
    std::unique_ptr<DatagramBatch> m_batch;
    std::FILE* m_sendLog = nullptr;
    std::FILE* m_frameLog = nullptr;
    std::deque<WireRecord> m_wire;        // frames begun whose line is not written yet
    uint64_t m_wireFirst = 1;             // the record of m_wire's first
    std::vector<uint64_t> m_batchFrames;  // the record of each datagram gathered
    uint64_t m_acquisition = 0;           // of the last frame begun (AcquisitionStart commands)
    uint64_t m_run = 0;                   // the acquisition whose frames are counted
    uint64_t m_framesBegun = 0;           // in that acquisition
    uint64_t m_clockStepRun = 0;          // the acquisition whose clock step was made
    uint64_t m_framesSinceIds = 0;        // frames since the block ids began at 1
    std::atomic<uint64_t> m_emitted{0};   // packets sent by the stream thread
    std::atomic<uint64_t> m_longestResendWait{0};
};

}  // namespace camsim
