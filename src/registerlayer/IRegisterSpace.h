#pragma once
// Bytes at addresses: an access answers true when it was carried out and false when it was
// refused. Not the producer framework's register-space callback of the same short name.

#include <cstdint>

namespace register_layer {

class IRegisterSpace {
public:
    virtual ~IRegisterSpace() = default;

    [[nodiscard]] virtual bool write(uint64_t address, const void* source, uint64_t length) = 0;
    [[nodiscard]] virtual bool read(uint64_t address, void* destination, uint64_t length) = 0;
};

}  // namespace register_layer
