// libFuzzer target: the GVCP acknowledge parsers, the header views (GVCP and GVSP) and the
// discovery-answer check and view on arbitrary datagrams. The first byte picks the register or
// byte count the parser expects, the rest is the datagram; every parser must stay inside what
// was received.
#include "transport/gvcp/GvcpPackets.h"
#include "transport/vedevov/GvspHeader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t count = data[0] % (Gvcp::kMaxReadRegs + 1);
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<uint8_t> datagram(data + 1, data + size);

    const std::span<const uint8_t> d(datagram);

    // Only faults matter here (a read past the datagram), not the statuses.
    std::vector<uint32_t> values(count);
    (void)Gvcp::ParseReadRegAck(d, values);
    std::vector<uint8_t> mem(std::min<uint32_t>(count * 4, Gvcp::kMaxMemBytes));
    (void)Gvcp::ParseReadMemAck(d, mem);
    (void)Gvcp::ParseWriteRegAck(d);
    (void)Gvcp::ParseWriteMemAck(d);
    (void)Gvcp::ParseAckHeader(d);
    (void)Gvcp::ParseCommandHeader(d);
    (void)Gvsp::ParseHeader(d);
    if (Gvcp::CheckDiscoveryAck(d) == LX_OK) {
        namespace f = Gvcp::DiscoveryField;
        const Gvcp::DiscoveryAnswer a = Gvcp::ParseDiscoveryPayload(
            d.subspan<Gvcp::kHeaderSize, Gvcp::kDiscoveryPayloadSize>());
        // No text is longer than its field.
        if (a.manufacturer.size() > f::kManufacturerWidth || a.model.size() > f::kModelWidth ||
            a.deviceVersion.size() > f::kDeviceVersionWidth ||
            a.manufacturerInfo.size() > f::kManufacturerInfoWidth ||
            a.serialNumber.size() > f::kSerialNumberWidth ||
            a.userDefinedName.size() > f::kUserDefinedNameWidth)
            __builtin_trap();
    }
    return 0;
}
