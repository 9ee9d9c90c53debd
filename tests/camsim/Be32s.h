// Command bodies for the camera's tests: 32-bit words in network order.
#pragma once

#include "Protocol.h"

#include <initializer_list>

inline camsim::Bytes Be32s(std::initializer_list<uint32_t> v) {
    camsim::Bytes b;
    for (uint32_t x : v) {
        uint8_t w[4];
        camsim::Put32(w, x);
        b.insert(b.end(), w, w + 4);
    }
    return b;
}
