/*
 * Converts NUL-terminated UTF-16 to UTF-8 with one encoder run twice: the first pass has no buffer
 * and counts the bytes, the second fills a malloc'ed block of exactly that size. Utf8String owns
 * that block and frees it.
 */
#include "transport/base/Utf8String.h"

#include <cstdint>
#include <cstdlib>

int Utf16ToUtf8Into(const char16_t* text, char* out, int size) {
    if (text == nullptr || size < 0) return -1;
    int written = 0;
    for (size_t i = 0;; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Looking one unit ahead stays inside the text: a high surrogate is not the
            // terminator, so at least the NUL follows.
            const uint32_t next = text[i + 1];
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Example: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                cp = '?';
            }
        }
        unsigned char bytes[4];
        int n;
        if (cp < 0x80) {
            bytes[0] = static_cast<unsigned char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp <= 0xFFFF) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 3;
        } else if (cp <= 0x10FFFF) {
            bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 4;
        } else {
            return -2;
        }
        if (out != nullptr) {
            // Tested before any byte of the character is stored, so a sequence is never cut; the
            // output then has no NUL.
            if (written + n > size) return -2;
            for (int k = 0; k < n; ++k)
                out[written + k] = static_cast<char>(bytes[k]);
        }
        written += n;
        // The NUL is encoded and counted like other characters: "A" answers 2.
        if (cp == 0) return written;
    }
}

char* Utf16ToUtf8(const char16_t* text) {
    const int needed = Utf16ToUtf8Into(text, nullptr, 0);
    if (needed <= 0) return nullptr;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(needed)));
    if (out == nullptr) return nullptr;
    if (Utf16ToUtf8Into(text, out, needed) != needed) {
        std::free(out);
        return nullptr;
    }
    return out;
}

Utf8String::Utf8String(const char16_t* text) : m_text(Utf16ToUtf8(text)) {}

Utf8String::~Utf8String() {
    std::free(m_text);
}
