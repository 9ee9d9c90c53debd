#pragma once
// A typed view of a GVSP packet header, decoded from a span that is checked before any field is
// read: the standard 8-byte header, or the 20-byte extended-id header (64-bit block id, 32-bit
// packet id, flags).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "transport/base/BigEndian.h"

namespace Gvsp {

enum PacketFormat : uint8_t { kFormatLeader = 1, kFormatTrailer = 2, kFormatPayload = 3 };

constexpr size_t kHeaderStandard = 8;
constexpr size_t kHeaderExtended = 20;
constexpr uint16_t kFlagResent = 0x0001;  // extended-id header flags: the packet was resent

struct Header {
    uint16_t status = 0;
    bool extended = false;
    uint8_t format = 0;
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    uint16_t flags = 0;  // extended-id headers only

    size_t Size() const { return extended ? kHeaderExtended : kHeaderStandard; }
};

// Nothing when the datagram is shorter than the header its id mode announces.
inline std::optional<Header> ParseHeader(std::span<const uint8_t> datagram) {
    if (datagram.size() < kHeaderStandard) return std::nullopt;
    const uint8_t* d = datagram.data();
    Header h;
    h.status = BigEndian::Load16(d);
    const uint32_t word = BigEndian::Load32(d + 4);
    h.extended = (word & 0x80000000u) != 0;
    h.format = static_cast<uint8_t>((word >> 24) & 0x7F);
    if (h.extended) {
        if (datagram.size() < kHeaderExtended) return std::nullopt;
        h.flags = BigEndian::Load16(d + 2);
        h.blockId = BigEndian::Load64(d + 8);
        h.packetId = BigEndian::Load32(d + 16);
    } else {
        h.blockId = BigEndian::Load16(d + 2);
        h.packetId = word & 0xFFFFFF;
    }
    return h;
}

}  // namespace Gvsp
