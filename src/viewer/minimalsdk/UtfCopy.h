#pragma once
// A malloc'd copy converted by one of the UTF converters: asks for the size, converts, and
// keeps the buffer only when the conversion fits it. Null when the input is null or the
// conversion fails.
#include <cstdlib>

namespace Lumen {

template <class Out, class In>
Out* mallocConverted(const In* text, int (*convert)(const In*, Out*, int)) {
    const int size = convert(text, nullptr, 0);
    if (size <= 0) return nullptr;
    auto* buffer = static_cast<Out*>(std::malloc(static_cast<std::size_t>(size)));
    if (!buffer) return nullptr;
    const int done = convert(text, buffer, size);
    if (done < 0 || done > size) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

}  // namespace Lumen
