#pragma once
// Which directions of access a register serves; the others are refused.

namespace register_layer {

enum class Access { ReadWrite, ReadOnly, WriteOnly };
enum class Direction { Read, Write };

[[nodiscard]] constexpr bool Readable(Access access) {
    return access != Access::WriteOnly;
}
[[nodiscard]] constexpr bool Writable(Access access) {
    return access != Access::ReadOnly;
}

}  // namespace register_layer
