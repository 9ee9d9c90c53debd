#pragma once
// The lines a register logs when it refuses an access: the requested length, the absolute
// address (at least eight lower-case hexadecimal digits) and the register's size.

namespace register_layer::messages {

inline constexpr char kScalarReadSize[] =
    "Size mismatch reading {} bytes from {:08x}. Register size is {}.";
inline constexpr char kScalarWriteSize[] =
    "Size mismatch when writing {} bytes to {:08x}. Register size is {}.";
inline constexpr char kArrayWriteBound[] =
    "Attempt to write {} bytes to {:08x} exceeds registers size, which is {}.";
inline constexpr char kArrayReadBound[] =
    "Attempt to read {} bytes from {:08x} exceeds registers size, which is {}.";
inline constexpr char kNoBuffer[] = "No buffer for {} bytes at {:08x}. Register size is {}.";

}  // namespace register_layer::messages
