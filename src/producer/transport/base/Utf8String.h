#pragma once
// UTF-16 -> UTF-8 for texts that reach the library as wide strings.

#include <cstddef>

// Bytes written including the NUL (the bytes needed when out is null); -1 for a null text or a
// negative size, -2 when the buffer is too small or a code point is out of range. A high
// surrogate without its low half becomes '?'; a lone low surrogate is encoded as it is.
int Utf16ToUtf8Into(const char16_t* text, char* out, int size);

// A malloc'ed UTF-8 copy, or null when the conversion fails.
char* Utf16ToUtf8(const char16_t* text);

// Owns the UTF-8 copy of a UTF-16 text (null when the conversion failed).
class Utf8String {
public:
    explicit Utf8String(const char16_t* text);
    ~Utf8String();
    Utf8String(const Utf8String&) = delete;
    Utf8String& operator=(const Utf8String&) = delete;
    const char* Get() const { return m_text; }

private:
    char* m_text;
};
