// Any bytes: the count agrees with the conversion, nothing is written past the size asked
// for, every UTF-16 result decodes back, and well-formed UTF-8 survives the round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minimalsdk/UtfConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the converter reads up to the first zero
    const int need = Lumen::Utf8ToUtf16(text.c_str(), nullptr, 0);
    if (need < 2 || need % 2 != 0) std::abort();
    std::vector<char16_t> wide(static_cast<std::size_t>(need) / 2 + 1, 0x5A5A);
    if (Lumen::Utf8ToUtf16(text.c_str(), wide.data(), need) != need) std::abort();
    if (wide.back() != 0x5A5A || wide[wide.size() - 2] != 0) std::abort();
    if (need > 2 && Lumen::Utf8ToUtf16(text.c_str(), wide.data(), need - 1) != -2) std::abort();

    const int back = Lumen::Utf16ToUtf8(wide.data(), nullptr, 0);
    if (back < 1) std::abort();
    std::string narrow(static_cast<std::size_t>(back), '\0');
    if (Lumen::Utf16ToUtf8(wide.data(), narrow.data(), back) != back) std::abort();
    // No escape unit means every byte was part of a well-formed sequence.
    bool escaped = false;
    for (std::size_t i = 0; i + 1 < wide.size() - 1; ++i)
        if (wide[i] >= 0xDC80 && wide[i] <= 0xDCFF &&
            (i == 0 || wide[i - 1] < 0xD800 || wide[i - 1] > 0xDBFF))
            escaped = true;
    if (!escaped && std::strcmp(narrow.c_str(), text.c_str()) != 0) std::abort();
    return 0;
}
