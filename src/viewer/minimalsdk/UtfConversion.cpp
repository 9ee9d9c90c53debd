#include "minimalsdk/UtfConversion.h"

#include <climits>
#include <cstddef>

namespace Lumen {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

// Decodes one code point at `s` (never past the terminating zero) and returns the bytes used.
std::size_t decodeOne(const unsigned char* s, char32_t& cp) {
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        if (b0 == 0xE0) lo = 0xA0;  // shorter forms are overlong
        if (b0 == 0xED) hi = 0x9F;  // D800-DFFF are surrogates, not characters
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    }
    if (extra == 0 || s[1] < lo || s[1] > hi) {  // a zero byte fails the range check too
        cp = kEscapeBase + b0;
        return 1;
    }
    char32_t v = b0 & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if (!isContinuation(s[i])) {  // stops at the zero byte, which is never read past
            cp = kEscapeBase + b0;
            return 1;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    cp = v;
    return static_cast<std::size_t>(extra) + 1;
}

}  // namespace

int Utf8ToUtf16(const char* utf8, char16_t* buffer, int bufferBytes) {
    if (!utf8 || bufferBytes < 0) return kUtfInvalidArgument;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    const std::size_t capacity = buffer ? static_cast<std::size_t>(bufferBytes) / 2 : 0;
    std::size_t units = 0;
    auto put = [&](char16_t u) {
        if (buffer && units < capacity) buffer[units] = u;
        ++units;
    };
    for (;;) {
        char32_t cp = 0;
        s += decodeOne(s, cp);
        if (cp > 0xFFFF) {
            // Offset apart from cp: U+10000 would otherwise read as the terminating zero below.
            const char32_t offset = cp - 0x10000;
            put(static_cast<char16_t>(0xD800 + (offset >> 10)));
            put(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
        if (cp == 0) break;
        if (units > INT_MAX / 2 - 2) return kUtfBufferTooSmall;  // no size would fit an int
    }
    const std::size_t bytes = units * 2;
    if (buffer && bytes > static_cast<std::size_t>(bufferBytes)) return kUtfBufferTooSmall;
    return static_cast<int>(bytes);
}

int Utf16ToUtf8(const char16_t* utf16, char* buffer, int bufferBytes) {
    if (!utf16 || bufferBytes < 0) return kUtfInvalidArgument;
    const std::size_t capacity = buffer ? static_cast<std::size_t>(bufferBytes) : 0;
    std::size_t bytes = 0;
    auto put = [&](unsigned v) {
        if (buffer && bytes < capacity) buffer[bytes] = static_cast<char>(v);
        ++bytes;
    };
    for (const char16_t* p = utf16;;) {
        char32_t cp = *p++;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (*p >= 0xDC00 && *p <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*p++ - 0xDC00);
            } else {
                cp = '?';  // a high surrogate without its partner
            }
        }
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
        if (cp == 0) break;
        if (bytes > INT_MAX - 8) return kUtfBufferTooSmall;
    }
    if (buffer && bytes > capacity) return kUtfBufferTooSmall;
    return static_cast<int>(bytes);
}

}  // namespace Lumen
