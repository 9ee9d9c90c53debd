// Feeds arbitrary datagrams to the packet path of one stream with a few queued buffers.
// The first bytes choose settings; the rest is a sequence of length-prefixed datagrams
// split into header and data exactly as the socket grabber splits them, one by one or in
// receive batches that scatter them into the places the stream expects. A one-byte entry moves
// the clock on, and with its top bit notes a start carried to the camera (known or not); with
// bit 5, a block (its low five bits) judged begun before the latest start.
//
// Beyond not crashing: a buffer delivered complete holds, packet for packet, data that was
// sent for its block under that packet id, and the leader sent for it. Buffers are marked
// before each queue, so a byte no packet wrote cannot pass.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "BufferMarker.h"
#include "GvspTestCamera.h"
#include "transport/vedevov/vedevov.h"

namespace {
uint32_t g_now = 0;
uint32_t Tick(void*) {
    return g_now;
}
uint32_t Resend(uint64_t, int32_t, uint32_t, uint32_t, void*) {
    return 0;
}
void Copy(void* d, const void* s, uint64_t n, uint64_t) {
    if (n) std::memcpy(d, s, n);  // an empty copy may come with null pointers
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void Require(bool ok) {
    if (!ok) std::abort();
}

constexpr uint32_t kLeaderArea = 64, kTrailerArea = 16;

// Every packet of a good status and the stream's id mode, by block and packet id (0: the
// leader): a block id may come back with other data (a restarted camera), so each id keeps
// every version.
struct Sent {
    std::map<uint64_t, std::map<uint32_t, std::vector<std::vector<uint8_t>>>> packets;

    void Record(bool ei, const uint8_t* header, const uint8_t* data, size_t length) {
        const uint32_t word = Be32(header + 4);
        if ((header[0] | header[1]) != 0 || bool(word >> 31) != ei) return;
        const uint64_t block = ei ? uint64_t(Be32(header + 8)) << 32 | Be32(header + 12)
                                  : uint64_t(header[2]) << 8 | header[3];
        const uint32_t id = ei ? Be32(header + 16) : word & 0xFFFFFF;
        const uint32_t format = word >> 24 & 0x7F;
        // The library takes a leader by its format, whatever its id; payload id 0 has no place.
        if (format == GVSP_LEADER)
            packets[block][0].emplace_back(data, data + length);
        else if (format == GVSP_PAYLOAD && id != 0)
            packets[block][id].emplace_back(data, data + length);
    }
    // Whether `bytes` at `p` are the first bytes of one version of the packet, all of it
    // when `whole`.
    bool Holds(uint64_t block, uint32_t id, const uint8_t* p, uint64_t bytes, bool whole) const {
        const auto b = packets.find(block);
        if (b == packets.end()) return false;
        const auto k = b->second.find(id);
        if (k == b->second.end()) return false;
        for (const auto& v : k->second)
            // An empty version has no data pointer to compare.
            if ((whole ? v.size() == bytes : v.size() >= bytes) &&
                (bytes == 0 || std::memcmp(v.data(), p, bytes) == 0))
                return true;
        return false;
    }
};

struct Memory {
    std::vector<uint8_t> bytes;
    uint8_t* leader() { return bytes.data(); }
    uint8_t* payload() { return bytes.data() + kLeaderArea; }
};

void Queue(GvspStream* s, Memory& m, uint32_t index) {
    rgtest::MarkUnwritten(m.bytes.data(), m.bytes.size());
    Require(GvspStreamQueue(s, index) == GVSP_OK);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool ei = data[0] & 1;
    const uint16_t packetSize = static_cast<uint16_t>(40 + data[1] * 4);
    const uint64_t payload = 1 + data[2] * 37;
    const uint32_t buffers = 1 + (data[3] & 3);
    const uint32_t batch = (data[3] >> 2) & 15;  // 0: packet by packet
    data += 4;
    size -= 4;
    GvspStream* s = nullptr;
    Require(GvspStreamCreate(nullptr, &Resend, &s) == GVSP_OK);
    Require(GvspStreamSetTickSource(s, &Tick, nullptr) == GVSP_OK);
    g_now = 0xFFFFFF00u;
    if (GvspStreamAllocResources(s, buffers, payload, packetSize, ei) == GVSP_OK) {
        const size_t h = ei ? kGvspHeaderSizeExtended : kGvspHeaderSize;
        const uint64_t perPacket = packetSize - h - kGvspIpUdpOverhead;
        std::vector<Memory> mem(buffers);
        std::vector<uint32_t> idx;
        for (uint32_t i = 0; i < buffers; ++i) {
            mem[i].bytes.resize(kLeaderArea + payload + kTrailerArea);
            uint32_t k = 0;
            Require(GvspStreamAttachBuffer(s, mem[i].leader(), kLeaderArea, mem[i].payload(),
                                           payload, mem[i].payload() + payload, kTrailerArea, i,
                                           &k) == GVSP_OK);
            Queue(s, mem[i], k);
            idx.push_back(k);
        }
        Sent sent;
        uint32_t carried = 0, starts = 0;
        std::vector<gvsptest::Packet> gathered;
        std::vector<std::vector<uint8_t>> memory(batch, std::vector<uint8_t>(2048));
        std::vector<GvspSlot> slots(batch);
        for (uint32_t i = 0; i < batch; ++i)
            slots[i].datagram = memory[i].data();
        auto receive = [&] {
            gvsptest::ScatterSource src{&gathered, 0, h, 2048};
            int32_t got = 0;
            while (src.next < gathered.size())
                Require(GvspStreamReceive(s, slots.data(), batch, &gvsptest::ScatterSource::Receive,
                                          &src, &got) == GVSP_OK);
            gathered.clear();
        };
        auto takeDelivered = [&] {
            uintptr_t ctx = 0;
            uint16_t leaderBytes = 0;
            uint64_t payloadBytes = 0, block = 0;
            uint32_t status = 0;
            while (GvspStreamGetBuffer(s, &ctx, &leaderBytes, &payloadBytes, nullptr, &block,
                                       &status) == GVSP_OK) {
                Memory& m = mem[ctx];
                if (status == GVSP_OK) {
                    Require(payloadBytes <= payload);
                    Require(
                        sent.Holds(block, 0, m.leader(), leaderBytes, leaderBytes < kLeaderArea));
                    for (uint64_t off = 0; off < payloadBytes; off += perPacket) {
                        const uint64_t len = std::min(perPacket, payloadBytes - off);
                        Require(sent.Holds(block, static_cast<uint32_t>(off / perPacket + 1),
                                           m.payload() + off, len, true));
                    }
                }
                Queue(s, m, idx[ctx]);
            }
        };
        while (size >= 2) {
            size_t n = (data[0] << 8 | data[1]) % 2048;
            data += 2;
            size -= 2;
            if (n > size) n = size;
            if (n >= h) sent.Record(ei, data, data + h, n - h);
            if (n == 1) {
                receive();
                g_now += data[0] * 8;
                // A start carried, cutting the acquisition or not.
                if (data[0] & 0x80)
                    Require(GvspStreamNoteStarts(s, ++carried, starts += (data[0] >> 6) & 1) ==
                            GVSP_OK);
                Require(GvspStreamHandlePacketTimeout(s) == GVSP_OK);
                Require(GvspStreamDeliverBuffers(s) == GVSP_OK);
            } else if (batch) {
                // Whole datagrams, cut into header and data by the receive as the grabber's is.
                gathered.push_back({std::vector<uint8_t>(data, data + n), {}});
                if (gathered.size() == 3 * batch) receive();
            } else if (n >= h) {
                // Headers and data live in one receive area, as in the grabber.
                std::vector<uint8_t> area(data, data + n);
                GvspStreamOnPacket(s, area.data(), area.data() + h, n - h, &Copy);
            }
            data += n;
            size -= n;
            takeDelivered();
        }
        receive();
        takeDelivered();
        Require(GvspStreamFlush(s) == GVSP_OK);
        Require(GvspStreamFreeResources(s) == GVSP_OK);
    }
    GvspStreamDestroy(s);
    return 0;
}
