#include "minimalsdk/Utf16FromUtf8.h"

#include <cstdlib>

#include "minimalsdk/UtfConversion.h"

namespace Lumen {

Utf16FromUtf8::Utf16FromUtf8(const char* utf8) {
    const int size = Utf8ToUtf16(utf8, nullptr, 0);
    if (size <= 0) return;
    auto* buffer = static_cast<char16_t*>(std::malloc(static_cast<std::size_t>(size)));
    if (!buffer) return;
    const int done = Utf8ToUtf16(utf8, buffer, size);
    if (done < 0 || done > size) {
        std::free(buffer);
        return;
    }
    m_text = buffer;
}

Utf16FromUtf8::~Utf16FromUtf8() { std::free(m_text); }

char16_t* Utf16FromUtf8::release() {
    char16_t* t = m_text;
    m_text = nullptr;
    return t;
}

}  // namespace Lumen
