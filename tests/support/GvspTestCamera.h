#pragma once
// Test side of a GVSP stream: a packet builder and a camera that keeps every packet it sent
// so that it can answer resend requests, plus a receiver around one vedevov stream with a
// hand-driven clock.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "BufferMarker.h"
#include "transport/vedevov/vedevov.h"

namespace gvsptest {

struct Packet {
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
};

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = v >> 8;
    p[1] = v & 0xFF;
}
inline void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v & 0xFFFF);
}
inline void Put64(uint8_t* p, uint64_t v) {
    Put32(p, v >> 32);
    Put32(p + 4, v & 0xFFFFFFFF);
}

// `resent`: the extended header's resend flag (the standard header has none).
inline Packet MakePacket(bool ei, uint8_t format, uint64_t block, uint32_t id,
                         std::vector<uint8_t> data, uint16_t status = 0, bool resent = false) {
    Packet p;
    p.header.assign(ei ? kGvspHeaderSizeExtended : kGvspHeaderSize, 0);
    Put16(p.header.data(), status);
    uint32_t word = (ei ? 0x80000000u : 0) | static_cast<uint32_t>(format & 0x7F) << 24;
    if (ei) {
        if (resent) Put16(p.header.data() + 2, 0x0001);
        Put64(p.header.data() + 8, block);
        Put32(p.header.data() + 16, id);
    } else {
        Put16(p.header.data() + 2, static_cast<uint16_t>(block));
        word |= id & 0xFFFFFF;
    }
    Put32(p.header.data() + 4, word);
    p.data = std::move(data);
    return p;
}

// Frames of `payloadSize` bytes cut into packets of `perPacket` bytes; the content of every
// packet follows from (block, packet id), so the camera can send any of them again.
class InTestCamera {
public:
    InTestCamera(bool ei, uint64_t payloadSize, uint32_t perPacket)
        : ei_(ei), payloadSize_(payloadSize), perPacket_(perPacket) {}

    bool Extended() const { return ei_; }
    uint32_t PayloadPackets() const {
        return static_cast<uint32_t>((payloadSize_ + perPacket_ - 1) / perPacket_);
    }
    uint64_t PayloadSize() const { return payloadSize_; }
    uint32_t PerPacket() const { return perPacket_; }

    // Starts the block ids again as after a reboot: the same ids now carry other frames.
    void Restart() { ++run_; }
    // Goes back to the run before the last restart: packets it sent that the network delays
    // past the restart.
    void Back() { --run_; }

    uint8_t Byte(uint64_t block, uint64_t offset) const {
        return static_cast<uint8_t>((block * 131 + offset * 7 + (offset >> 8) + run_ * 59) & 0xFF);
    }
    std::vector<uint8_t> FramePayload(uint64_t block) const {
        std::vector<uint8_t> v(payloadSize_);
        for (uint64_t i = 0; i < payloadSize_; ++i)
            v[i] = Byte(block, i);
        return v;
    }
    std::vector<uint8_t> LeaderData(uint64_t block) const {
        std::vector<uint8_t> d(36, 0);
        Put16(d.data() + 2, 1);                    // image
        Put64(d.data() + 4, block * 1000 + run_);  // timestamp
        return d;
    }
    // `resent`: sent as the answer to a resend request (flagged so in the extended form).
    Packet PacketOf(uint64_t block, uint32_t id, bool resent = false) const {
        const uint32_t n = PayloadPackets();
        if (id == 0) return MakePacket(ei_, GVSP_LEADER, block, 0, LeaderData(block), 0, resent);
        if (id == n + 1) {
            std::vector<uint8_t> d(8, 0);
            Put16(d.data() + 2, 1);
            return MakePacket(ei_, GVSP_TRAILER, block, id, d, 0, resent);
        }
        const uint64_t off = static_cast<uint64_t>(id - 1) * perPacket_;
        const uint64_t len = std::min<uint64_t>(perPacket_, payloadSize_ - off);
        std::vector<uint8_t> d(len);
        for (uint64_t i = 0; i < len; ++i)
            d[i] = Byte(block, off + i);
        return MakePacket(ei_, GVSP_PAYLOAD, block, id, d, 0, resent);
    }
    std::vector<Packet> Frame(uint64_t block, bool resent = false) const {
        std::vector<Packet> v;
        for (uint32_t id = 0; id <= PayloadPackets() + 1; ++id)
            v.push_back(PacketOf(block, id, resent));
        return v;
    }
    // The packets a resend request asks for; last 0xFFFFFFFF means to the end of the block.
    std::vector<Packet> Resend(uint64_t block, uint32_t first, uint32_t last) const {
        std::vector<Packet> v;
        const uint32_t end = std::min<uint32_t>(last, PayloadPackets() + 1);
        for (uint32_t id = first; id <= end; ++id)
            v.push_back(PacketOf(block, id, true));
        return v;
    }

private:
    bool ei_;
    uint64_t payloadSize_;
    uint32_t perPacket_;
    uint32_t run_ = 0;
};

struct ResendRequest {
    uint64_t block;
    uint32_t first, last;
    bool operator==(const ResendRequest&) const = default;
};

struct Delivered {
    uint64_t block = 0;
    uint32_t status = 0;
    uint64_t payloadBytes = 0;
    uint16_t leaderBytes = 0;
    uint16_t trailerBytes = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> leader;
    GvspBufferNote note;
};

inline void Copy(void* dst, const void* src, uint64_t n, uint64_t) {
    if (n) std::memcpy(dst, src, n);
}

// Datagrams received as a scattering receive (recvmmsg) puts them into GvspStreamReceive's
// slots: the stream's header length to the slot's own memory, the next `room` bytes to its
// area, the rest behind the header. The kernel knows nothing of GVSP: a datagram of the other
// id mode is cut at the same place.
struct ScatterSource {
    const std::vector<Packet>* packets;
    size_t next;
    size_t header;
    size_t datagramBytes;

    static int32_t Receive(GvspSlot* slots, uint32_t count, void* context) {
        auto* src = static_cast<ScatterSource*>(context);
        const uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(count, src->packets->size() - src->next));
        for (uint32_t i = 0; i < n; ++i) {
            const Packet& p = (*src->packets)[src->next + i];
            std::vector<uint8_t> bytes(p.header);
            bytes.insert(bytes.end(), p.data.begin(), p.data.end());
            GvspSlot& slot = slots[i];
            if (bytes.size() > src->datagramBytes) {
                slot.length = 0;  // truncated: the receiver drops it
                continue;
            }
            // An empty part is not copied: its source may be null (an empty datagram) and its
            // place may lie outside the datagram's memory.
            const size_t head = std::min(bytes.size(), src->header);
            const size_t inArea = std::min<size_t>(bytes.size() - head, slot.room);
            const size_t rest = bytes.size() - head - inArea;
            if (head) std::memcpy(slot.datagram, bytes.data(), head);
            if (inArea) std::memcpy(slot.area, bytes.data() + head, inArea);
            if (rest)
                std::memcpy(slot.datagram + src->header + slot.room, bytes.data() + head + inArea,
                            rest);
            slot.length = bytes.size();
        }
        src->next += n;
        return static_cast<int32_t>(n);
    }
};

// One vedevov stream with attached buffers, a clock the test turns, and a log of the resend
// requests it emitted.
class Receiver {
public:
    // `area` is the payload area of each buffer, 0 for the camera's frame size.
    Receiver(const InTestCamera& cam, uint32_t buffers, bool withCallback = true,
             uint32_t startTick = 1000, uint64_t area = 0)
        : cam_(cam), now_(startTick), area_(area ? area : cam.PayloadSize()) {
        Require(GvspStreamCreate(this, withCallback ? &OnResend : nullptr, &stream_), "Create");
        Require(GvspStreamSetTickSource(stream_, &Tick, this), "SetTickSource");
        const uint32_t h = cam.Extended() ? kGvspHeaderSizeExtended : kGvspHeaderSize;
        packetSize_ = static_cast<uint16_t>(h + kGvspIpUdpOverhead + PerPacket());
        status_ = GvspStreamAllocResources(stream_, buffers, cam.PayloadSize(), packetSize_,
                                           cam.Extended());
        for (uint32_t i = 0; i < buffers; ++i)
            AttachAndQueue();
    }
    ~Receiver() {
        Require(GvspStreamFreeResources(stream_), "FreeResources");
        GvspStreamDestroy(stream_);
    }
    uint32_t PerPacket() const { return cam_.PerPacket(); }

    void AttachAndQueue() {
        auto& m = mem_.emplace_back();
        m.leader.resize(64);
        m.payload.resize(area_);
        m.trailer.resize(16);
        uint32_t index = 0;
        Require(
            GvspStreamAttachBuffer(stream_, m.leader.data(), 64, m.payload.data(), m.payload.size(),
                                   m.trailer.data(), 16, mem_.size() - 1, &index),
            "AttachBuffer");
        index_.push_back(index);
        Queue(mem_.size() - 1);
    }

    // With a batch size, Send only gathers the packets and ReceiveGathered takes them through
    // GvspStreamReceive, up to that many at a time, as the socket grabber receives them.
    void SetBatch(uint32_t batch) { batch_ = batch; }
    void Send(const Packet& p) {
        if (batch_)
            gathered_.push_back(p);
        else
            GvspStreamOnPacket(stream_, p.header.data(), p.data.data(), p.data.size(), &Copy);
    }
    void ReceiveGathered() {
        const size_t h = cam_.Extended() ? kGvspHeaderSizeExtended : kGvspHeaderSize;
        ScatterSource src{&gathered_, 0, h, 2048};
        std::vector<std::vector<uint8_t>> memory(batch_, std::vector<uint8_t>(src.datagramBytes));
        std::vector<GvspSlot> slots(batch_);
        for (uint32_t i = 0; i < batch_; ++i)
            slots[i].datagram = memory[i].data();
        while (src.next < gathered_.size()) {
            int32_t n = 0;
            Require(
                GvspStreamReceive(stream_, slots.data(), batch_, &ScatterSource::Receive, &src, &n),
                "Receive");
        }
        gathered_.clear();
    }
    void Advance(uint32_t ms) { now_ += ms; }

    // Takes every delivered buffer; queues it again when asked.
    std::vector<Delivered> Take(bool requeue = true) {
        std::vector<Delivered> out;
        for (;;) {
            uintptr_t ctx = 0;
            Delivered d;
            if (GvspStreamGetBuffer(stream_, &ctx, &d.leaderBytes, &d.payloadBytes, &d.trailerBytes,
                                    &d.block, &d.status, &d.note) != 0)
                break;
            d.payload.assign(mem_[ctx].payload.begin(),
                             mem_[ctx].payload.begin() +
                                 std::min<uint64_t>(d.payloadBytes, mem_[ctx].payload.size()));
            d.leader.assign(mem_[ctx].leader.begin(), mem_[ctx].leader.begin() + d.leaderBytes);
            out.push_back(std::move(d));
            if (requeue)
                Queue(ctx);
            else
                held_.push_back(ctx);
        }
        return out;
    }
    // Queues the buffers that Take kept back.
    void QueueHeld() {
        for (uintptr_t ctx : std::exchange(held_, {}))
            Queue(ctx);
    }

    // Sends the camera's answers to the requests not yet answered, or to the oldest of them.
    void AnswerResends(bool oldestOnly = false) {
        while (!pending_.empty()) {
            const ResendRequest r = pending_.front();
            pending_.pop_front();
            for (const Packet& p : cam_.Resend(r.block, r.first, r.last))
                Send(p);
            if (oldestOnly) break;
        }
    }

    // The answers to the requests not yet answered are lost on the way.
    void LoseResends() { pending_.clear(); }

    // The stream's resources freed and allocated again, as its user does between acquisitions
    // (after taking what it flushed): every buffer is attached and queued anew, those the test
    // held back too.
    void Reallocate() {
        Require(GvspStreamFreeResources(stream_), "FreeResources");
        Require(GvspStreamAllocResources(stream_, static_cast<uint32_t>(mem_.size()),
                                         cam_.PayloadSize(), packetSize_, cam_.Extended()),
                "AllocResources");
        held_.clear();
        for (size_t ctx = 0; ctx < mem_.size(); ++ctx) {
            Memory& m = mem_[ctx];
            Require(
                GvspStreamAttachBuffer(stream_, m.leader.data(), 64, m.payload.data(),
                                       m.payload.size(), m.trailer.data(), 16, ctx, &index_[ctx]),
                "AttachBuffer");
            Queue(ctx);
        }
    }
    // A packet that came while the stream had no resources: its user drops it unplaced and
    // tells the stream its header.
    void Discard(const Packet& p) {
        Require(GvspStreamNoteDiscarded(stream_, p.header.data(), p.header.size()),
                "NoteDiscarded");
    }

    GvspStream* stream() { return stream_; }
    uint32_t allocStatus() const { return status_; }
    uint16_t packetSize() const { return packetSize_; }
    std::vector<ResendRequest> requests;
    std::deque<ResendRequest> pending_;

    uint32_t Counter(uint32_t (*get)(GvspStream*, uint32_t*)) {
        uint32_t v = 0;
        get(stream_, &v);
        return v;
    }

private:
    // The receiver's own calls set up and feed a sound stream: one that fails is the fault
    // under test (a test or a fuzz run), so it ends the run where it happens.
    static void Require(uint32_t status, const char* call) {
        if (status == GVSP_OK) return;
        std::fprintf(stderr, "GvspStream%s answered 0x%08X\n", call, status);
        std::abort();
    }
    static uint32_t OnResend(uint64_t block, int32_t, uint32_t first, uint32_t last, void* user) {
        auto* self = static_cast<Receiver*>(user);
        self->requests.push_back({block, first, last});
        self->pending_.push_back({block, first, last});
        return 0;
    }
    static uint32_t Tick(void* ctx) { return static_cast<Receiver*>(ctx)->now_; }

    void Queue(uintptr_t ctx) {
        Memory& m = mem_[ctx];
        for (auto* v : {&m.leader, &m.payload, &m.trailer})
            rgtest::MarkUnwritten(v->data(), v->size());
        Require(GvspStreamQueue(stream_, index_[ctx]), "Queue");
    }

    struct Memory {
        std::vector<uint8_t> leader, payload, trailer;
    };
    const InTestCamera& cam_;
    GvspStream* stream_ = nullptr;
    uint32_t now_;
    uint64_t area_;
    uint32_t status_ = 0;
    uint16_t packetSize_ = 0;
    std::deque<Memory> mem_;
    std::vector<uint32_t> index_;
    std::vector<uintptr_t> held_;
    uint32_t batch_ = 0;
    std::vector<Packet> gathered_;
};

}  // namespace gvsptest
