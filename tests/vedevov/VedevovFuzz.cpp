// Feeds arbitrary datagrams to the packet path of one stream with a few queued buffers.
// The first bytes choose settings; the rest is a sequence of length-prefixed datagrams
// split into header and data exactly as the socket grabber splits them, one by one or in
// receive batches that scatter them into the places the stream expects.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GvspTestCamera.h"
#include "vedevov.h"

namespace {
uint32_t g_now = 0;
uint32_t Tick(void*) { return g_now; }
uint32_t Resend(uint64_t, int32_t, uint32_t, uint32_t, void*) { return 0; }
void Copy(void* d, const void* s, uint64_t n, uint64_t) { std::memcpy(d, s, n); }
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
    GvspStreamCreate(nullptr, &Resend, &s);
    GvspStreamSetTickSource(s, &Tick, nullptr);
    g_now = 0xFFFFFF00u;
    if (GvspStreamAllocResources(s, buffers, payload, packetSize, ei) == 0) {
        std::vector<std::vector<uint8_t>> mem;
        std::vector<uint32_t> idx;
        for (uint32_t i = 0; i < buffers; ++i) {
            mem.emplace_back(payload + 64 + 16);
            uint32_t k = 0;
            GvspStreamAttachBuffer(s, mem.back().data(), 64, mem.back().data() + 64, payload, mem.back().data() + 64 + payload, 16, i, &k);
            GvspStreamQueue(s, k);
            idx.push_back(k);
        }
        const size_t h = ei ? kGvspHeaderSizeExtended : kGvspHeaderSize;
        std::vector<gvsptest::Packet> gathered;
        std::vector<std::vector<uint8_t>> memory(batch, std::vector<uint8_t>(2048));
        std::vector<GvspSlot> slots(batch);
        for (uint32_t i = 0; i < batch; ++i) slots[i].datagram = memory[i].data();
        auto receive = [&] {
            gvsptest::ScatterSource src{&gathered, 0, h, 2048};
            int32_t got = 0;
            while (src.next < gathered.size())
                GvspStreamReceive(s, slots.data(), batch, &gvsptest::ScatterSource::Receive, &src, &got);
            gathered.clear();
        };
        while (size >= 2) {
            size_t n = (data[0] << 8 | data[1]) % 2048;
            data += 2;
            size -= 2;
            if (n > size) n = size;
            if (n == 1) {
                receive();
                g_now += data[0] * 8;
                GvspStreamHandlePacketTimeout(s);
                GvspStreamDeliverBuffers(s);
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
            uintptr_t ctx = 0;
            while (GvspStreamGetBuffer(s, &ctx, nullptr, nullptr, nullptr, nullptr, nullptr) == 0) GvspStreamQueue(s, idx[ctx]);
        }
        receive();
        GvspStreamFlush(s);
        GvspStreamFreeResources(s);
    }
    GvspStreamDestroy(s);
    return 0;
}
