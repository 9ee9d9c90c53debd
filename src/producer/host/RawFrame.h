#pragma once
// One frame as the stream grabber delivered it, described by the grabber's buffer infos: the
// camera sends width x (2 * height) Mono16 pixels, the range rows first, then the intensity
// rows.

#include <cstdint>
#include <span>

namespace rg::host {

struct RawFrame {
    std::span<const uint8_t> data;  // the bytes received (size filled)
    uint64_t width = 0;             // BUFFER_INFO_WIDTH
    uint64_t height = 0;            // BUFFER_INFO_HEIGHT: both halves
    uint64_t pixelFormat = 0;       // BUFFER_INFO_PIXELFORMAT (PFNC)
    bool incomplete = false;        // BUFFER_INFO_IS_INCOMPLETE
    uint64_t timestamp = 0;         // BUFFER_INFO_TIMESTAMP
    uint64_t frameId = 0;           // BUFFER_INFO_FRAMEID
};

}  // namespace rg::host
