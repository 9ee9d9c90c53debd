#include "minimalsdk/Utf8FromUtf16.h"

#include <cstdlib>

#include "minimalsdk/UtfConversion.h"

namespace Lumen {

Utf8FromUtf16::Utf8FromUtf16(const char16_t* utf16) {
    const int size = Utf16ToUtf8(utf16, nullptr, 0);
    if (size <= 0) return;
    auto* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!buffer) return;
    const int done = Utf16ToUtf8(utf16, buffer, size);
    if (done < 0 || done > size) {
        std::free(buffer);
        return;
    }
    m_text = buffer;
}

Utf8FromUtf16::~Utf8FromUtf16() { std::free(m_text); }

char* Utf8FromUtf16::release() {
    char* t = m_text;
    m_text = nullptr;
    return t;
}

}  // namespace Lumen
