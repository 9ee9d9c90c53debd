// Feeds arbitrary datagrams to the packet path of one stream with a few queued buffers.
// The first bytes choose settings; the rest is a sequence of length-prefixed datagrams
// split into header and data exactly as the socket grabber splits them.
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
#include "vedevov.h"

namespace {
uint32_t g_now = 0;
uint32_t Tick(void*) { return g_now; }
uint32_t Resend(uint64_t, int32_t, uint32_t, uint32_t, void*) { return 0; }
void Copy(void* d, const void* s, uint64_t n, uint64_t) { std::memcpy(d, s, n); }

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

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
        const uint64_t block = ei ? uint64_t(Be32(header + 8)) << 32 | Be32(header + 12) : uint64_t(header[2]) << 8 | header[3];
        const uint32_t id = ei ? Be32(header + 16) : word & 0xFFFFFF;
        const uint32_t format = word >> 24 & 0x7F;
        // The library takes a leader by its format, whatever its id; payload id 0 has no place.
        if (format == GVSP_LEADER) packets[block][0].emplace_back(data, data + length);
        else if (format == GVSP_PAYLOAD && id != 0) packets[block][id].emplace_back(data, data + length);
    }
    // Whether `bytes` at `p` are the first bytes of one version of the packet, all of it
    // when `whole`.
    bool Holds(uint64_t block, uint32_t id, const uint8_t* p, uint64_t bytes, bool whole) const {
        const auto b = packets.find(block);
        if (b == packets.end()) return false;
        const auto k = b->second.find(id);
        if (k == b->second.end()) return false;
        for (const auto& v : k->second)
            if ((whole ? v.size() == bytes : v.size() >= bytes) && std::memcmp(v.data(), p, bytes) == 0) return true;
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
    GvspStreamQueue(s, index);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool ei = data[0] & 1;
    const uint16_t packetSize = static_cast<uint16_t>(40 + data[1] * 4);
    const uint64_t payload = 1 + data[2] * 37;
    const uint32_t buffers = 1 + (data[3] & 3);
    data += 4;
    size -= 4;
    GvspStream* s = nullptr;
    GvspStreamCreate(nullptr, &Resend, &s);
    GvspStreamSetTickSource(s, &Tick, nullptr);
    g_now = 0xFFFFFF00u;
    if (GvspStreamAllocResources(s, buffers, payload, packetSize, ei) == 0) {
        const size_t h = ei ? kGvspHeaderSizeExtended : kGvspHeaderSize;
        const uint64_t perPacket = packetSize - h - kGvspIpUdpOverhead;
        std::vector<Memory> mem(buffers);
        std::vector<uint32_t> idx;
        for (uint32_t i = 0; i < buffers; ++i) {
            mem[i].bytes.resize(kLeaderArea + payload + kTrailerArea);
            uint32_t k = 0;
            GvspStreamAttachBuffer(s, mem[i].leader(), kLeaderArea, mem[i].payload(), payload, mem[i].payload() + payload,
                                   kTrailerArea, i, &k);
            Queue(s, mem[i], k);
            idx.push_back(k);
        }
        Sent sent;
        while (size >= 2) {
            size_t n = (data[0] << 8 | data[1]) % 2048;
            data += 2;
            size -= 2;
            if (n > size) n = size;
            // Headers and data live in one receive area, as in the grabber.
            std::vector<uint8_t> area(data, data + n);
            area.resize(std::max<size_t>(n, h));
            if (n >= h) {
                sent.Record(ei, area.data(), area.data() + h, n - h);
                GvspStreamOnPacket(s, area.data(), area.data() + h, n - h, &Copy);
            } else if (n == 1) {
                g_now += area[0] * 8;
                GvspStreamHandlePacketTimeout(s);
                GvspStreamDeliverBuffers(s);
            }
            data += n;
            size -= n;
            uintptr_t ctx = 0;
            uint16_t leaderBytes = 0;
            uint64_t payloadBytes = 0, block = 0;
            uint32_t status = 0;
            while (GvspStreamGetBuffer(s, &ctx, &leaderBytes, &payloadBytes, nullptr, &block, &status) == 0) {
                Memory& m = mem[ctx];
                if (status == 0) {
                    Require(payloadBytes <= payload);
                    Require(sent.Holds(block, 0, m.leader(), leaderBytes, leaderBytes < kLeaderArea));
                    for (uint64_t off = 0; off < payloadBytes; off += perPacket) {
                        const uint64_t len = std::min(perPacket, payloadBytes - off);
                        Require(sent.Holds(block, static_cast<uint32_t>(off / perPacket + 1), m.payload() + off, len, true));
                    }
                }
                Queue(s, m, idx[ctx]);
            }
        }
        GvspStreamFlush(s);
        GvspStreamFreeResources(s);
    }
    GvspStreamDestroy(s);
    return 0;
}
