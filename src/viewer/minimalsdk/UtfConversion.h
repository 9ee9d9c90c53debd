#pragma once
// Conversion between UTF-8 and UTF-16 for C strings. Both directions report the size of their
// result in bytes, including the terminating zero, so a caller can ask for the size first
// (null buffer) and then convert into a buffer of exactly that size.
//
// Invalid UTF-8 is never refused: a byte that does not start a well-formed sequence (a stray
// continuation byte, a lead byte whose sequence breaks off, an overlong form, a surrogate or a
// value above U+10FFFF) becomes the UTF-16 unit 0xDC00 plus that byte, and decoding goes on
// with the next byte. Nothing is ever written past `bufferBytes`.
#include <cstdint>

namespace Lumen {

// Results besides a size.
inline constexpr int kUtfInvalidArgument = -1;  // null input or a negative buffer size
inline constexpr int kUtfBufferTooSmall = -2;

// UTF-8 to UTF-16. With a null `buffer` only counts. Returns the bytes of the UTF-16 result
// including its zero unit, or one of the negative results above.
[[nodiscard]] int Utf8ToUtf16(const char* utf8, char16_t* buffer, int bufferBytes);

// UTF-16 to UTF-8, the same results. A surrogate pair becomes one code point; a high surrogate
// not followed by a low one becomes "?"; a lone low surrogate is encoded as it stands (three
// bytes).
[[nodiscard]] int Utf16ToUtf8(const char16_t* utf16, char* buffer, int bufferBytes);

}  // namespace Lumen
