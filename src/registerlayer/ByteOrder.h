#pragma once
// The order in which a scalar register's bytes hold its value. The camera's own registers are
// little-endian; the GigE Vision bootstrap registers are big-endian. The bytes a register reads
// and writes are the camera's, whatever the host's order.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace register_layer {

enum class ByteOrder { Little, Big };

template <class T>
[[nodiscard]] std::array<unsigned char, sizeof(T)> EncodeBytes(const T& value, ByteOrder order) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<unsigned char, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &value, sizeof(T));
    const bool hostLittle = std::endian::native == std::endian::little;
    if ((order == ByteOrder::Little) != hostLittle) {
        for (size_t i = 0; i < sizeof(T) / 2; ++i) {
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
    }
    return bytes;
}

template <class T>
[[nodiscard]] T DecodeBytes(std::array<unsigned char, sizeof(T)> bytes, ByteOrder order) {
    const bool hostLittle = std::endian::native == std::endian::little;
    if ((order == ByteOrder::Little) != hostLittle) {
        for (size_t i = 0; i < sizeof(T) / 2; ++i) {
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
    }
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

}  // namespace register_layer
