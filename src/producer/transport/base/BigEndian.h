#pragma once
// The producer's one set of big-endian helpers for GVCP and GVSP fields. The span forms check
// the size: Read answers nothing and Write writes nothing when the field lies beyond the span.
// The pointer forms serve typed views and builders that checked the size once for the whole
// header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace BigEndian {

constexpr uint16_t Load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
constexpr uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
constexpr uint64_t Load64(const uint8_t* p) {
    return uint64_t{Load32(p)} << 32 | Load32(p + 4);
}

constexpr void Store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
constexpr void Store32(uint8_t* p, uint32_t v) {
    Store16(p, static_cast<uint16_t>(v >> 16));
    Store16(p + 2, static_cast<uint16_t>(v));
}
constexpr void Store64(uint8_t* p, uint64_t v) {
    Store32(p, static_cast<uint32_t>(v >> 32));
    Store32(p + 4, static_cast<uint32_t>(v));
}

// True when `size` bytes at `offset` lie within a span of `total` bytes (no overflow).
constexpr bool Fits(size_t total, size_t offset, size_t size) {
    return offset <= total && total - offset >= size;
}

inline std::optional<uint16_t> Read16(std::span<const uint8_t> d, size_t offset) {
    if (!Fits(d.size(), offset, 2)) return std::nullopt;
    return Load16(d.data() + offset);
}
inline std::optional<uint32_t> Read32(std::span<const uint8_t> d, size_t offset) {
    if (!Fits(d.size(), offset, 4)) return std::nullopt;
    return Load32(d.data() + offset);
}
inline std::optional<uint64_t> Read64(std::span<const uint8_t> d, size_t offset) {
    if (!Fits(d.size(), offset, 8)) return std::nullopt;
    return Load64(d.data() + offset);
}

[[nodiscard]] inline bool Write16(std::span<uint8_t> d, size_t offset, uint16_t v) {
    if (!Fits(d.size(), offset, 2)) return false;
    Store16(d.data() + offset, v);
    return true;
}
[[nodiscard]] inline bool Write32(std::span<uint8_t> d, size_t offset, uint32_t v) {
    if (!Fits(d.size(), offset, 4)) return false;
    Store32(d.data() + offset, v);
    return true;
}

}  // namespace BigEndian
