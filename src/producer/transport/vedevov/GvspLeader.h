#pragma once
// Typed views of a GVSP leader and trailer as a grabber delivers them (the packet's data behind
// the GVSP header, big-endian), decoded from a span that is checked before any field is read:
// a field the span does not hold is not there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "transport/base/BigEndian.h"

namespace Gvsp {

// Payload types of leader and trailer.
constexpr uint16_t kPayloadImage = 0x0001;
constexpr uint16_t kPayloadRawData = 0x0002;
constexpr uint16_t kPayloadFile = 0x0003;
constexpr uint16_t kPayloadChunkData = 0x0004;
constexpr uint16_t kPayloadImageExtendedChunk = 0x4001;

constexpr size_t kLeaderMinimum = 12;    // payload type and timestamp
constexpr size_t kImageLeaderSize = 36;  // with pixel format, geometry and padding
constexpr size_t kFileNameOffset = 20;   // behind the 64-bit payload size of a file leader
constexpr size_t kTrailerMinimum = 8;    // payload type and the image trailer's height

struct ImageGeometry {
    uint32_t pixelFormat = 0;
    uint32_t width = 0, height = 0;
    uint32_t xOffset = 0, yOffset = 0;
    uint16_t xPadding = 0, yPadding = 0;
};

struct Leader {
    uint16_t payloadType = 0;
    uint64_t timestamp = 0;
    std::optional<ImageGeometry> image;  // an image leader whole
    std::string_view fileName;           // a file leader's name, up to its NUL
};

// Nothing when the span holds less than payload type and timestamp.
inline std::optional<Leader> ParseLeader(std::span<const uint8_t> data) {
    if (data.size() < kLeaderMinimum) return std::nullopt;
    const uint8_t* d = data.data();
    Leader l;
    l.payloadType = BigEndian::Load16(d + 2);
    l.timestamp = BigEndian::Load64(d + 4);
    if (data.size() >= kImageLeaderSize) {
        ImageGeometry g;
        g.pixelFormat = BigEndian::Load32(d + 12);
        g.width = BigEndian::Load32(d + 16);
        g.height = BigEndian::Load32(d + 20);
        g.xOffset = BigEndian::Load32(d + 24);
        g.yOffset = BigEndian::Load32(d + 28);
        g.xPadding = BigEndian::Load16(d + 32);
        g.yPadding = BigEndian::Load16(d + 34);
        l.image = g;
    }
    if (l.payloadType == kPayloadFile && data.size() > kFileNameOffset) {
        const auto* text = reinterpret_cast<const char*>(d + kFileNameOffset);
        const std::string_view rest(text, data.size() - kFileNameOffset);
        l.fileName = rest.substr(0, rest.find('\0'));
    }
    return l;
}

struct Trailer {
    uint16_t payloadType = 0;
    uint32_t sizeY = 0;  // an image trailer's delivered height
};

// Nothing when the span holds less than payload type and height.
inline std::optional<Trailer> ParseTrailer(std::span<const uint8_t> data) {
    if (data.size() < kTrailerMinimum) return std::nullopt;
    return Trailer{BigEndian::Load16(data.data() + 2), BigEndian::Load32(data.data() + 4)};
}

}  // namespace Gvsp
