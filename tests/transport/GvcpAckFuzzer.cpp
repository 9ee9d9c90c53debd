// libFuzzer target: the GVCP acknowledge parsers and the discovery-answer checks on arbitrary
// datagrams. The first byte picks the register or byte count the parser expects, the rest is the
// datagram; every parser must stay inside what was received.
#include "transport/gvcp/GvcpPackets.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t count = data[0] % (Gvcp::kMaxReadRegs + 1);
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<uint8_t> datagram(data + 1, data + size);
    const uint8_t* d = datagram.empty() ? nullptr : datagram.data();
    const size_t n = datagram.size();

    std::vector<uint32_t> values(count + 1);
    Gvcp::ParseReadRegAck(d, n, count, values.data());
    std::vector<uint8_t> mem(Gvcp::kMaxMemBytes);
    Gvcp::ParseReadMemAck(d, n, std::min<uint32_t>(count * 4, Gvcp::kMaxMemBytes), mem.data());
    Gvcp::ParseWriteRegAck(d, n);
    Gvcp::ParseWriteMemAck(d, n);
    (void)Gvcp::AckStatus(d, n);
    (void)Gvcp::AckId(d, n);
    (void)Gvcp::CmdLength(d, n);
    if (Gvcp::CheckDiscoveryAck(d, n) == LX_OK) {
        uint8_t payload[Gvcp::kDiscoveryPayloadSize];
        std::memcpy(payload, d + Gvcp::kHeaderSize, sizeof payload);
        Gvcp::DiscoveryPayloadToHostOrder(payload);
    }
    return 0;
}
