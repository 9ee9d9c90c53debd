/*
 * Converts the text once, on construction, and owns the result until release() or destruction.
 */
#include "minimalsdk/Utf8FromUtf16.h"

#include <cstdlib>

#include "minimalsdk/UtfConversion.h"
#include "minimalsdk/UtfCopy.h"

namespace Lumen {

Utf8FromUtf16::Utf8FromUtf16(const char16_t* utf16)
    : m_text(mallocConverted<char>(utf16, &Utf16ToUtf8)) {}

Utf8FromUtf16::~Utf8FromUtf16() {
    std::free(m_text);
}

char* Utf8FromUtf16::release() {
    char* t = m_text;
    // Without this the destructor would free the caller's buffer.
    m_text = nullptr;
    return t;
}

}  // namespace Lumen
