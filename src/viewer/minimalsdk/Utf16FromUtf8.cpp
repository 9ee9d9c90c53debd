/*
 * Converts the text once, on construction, and owns the result until release() or destruction.
 */
#include "minimalsdk/Utf16FromUtf8.h"

#include <cstdlib>

#include "minimalsdk/UtfConversion.h"
#include "minimalsdk/UtfCopy.h"

namespace Lumen {

Utf16FromUtf8::Utf16FromUtf8(const char* utf8)
    : m_text(mallocConverted<char16_t>(utf8, &Utf8ToUtf16)) {}

Utf16FromUtf8::~Utf16FromUtf8() {
    std::free(m_text);
}

char16_t* Utf16FromUtf8::release() {
    char16_t* t = m_text;
    // Without this the destructor would free the caller's buffer.
    m_text = nullptr;
    return t;
}

}  // namespace Lumen
