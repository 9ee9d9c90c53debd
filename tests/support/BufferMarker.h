#pragma once
// What a receive test writes into a buffer before it is queued (again): a byte that no packet
// wrote then reads as this marker, never as data left over from an earlier frame (a camera
// whose frames share most of their bytes would otherwise pass a byte check with a packet
// missing) or as the zeros of a fresh allocation.

#include <cstddef>
#include <cstring>

namespace rgtest {

constexpr unsigned char kUnwrittenMarker = 0xA5;

inline void MarkUnwritten(void* area, size_t bytes) {
    if (area && bytes) std::memset(area, kUnwrittenMarker, bytes);
}

}  // namespace rgtest
