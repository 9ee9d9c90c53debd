#pragma once
// One camera register, fixed at one address, answering byte-level reads and writes under its own
// size rules. A refused access answers false and logs one line; registers never throw for it.
// Lengths and offsets are byte counts; the offset counts from the register's first byte.

#include <cstdint>
#include <memory>

namespace register_layer {

class IRegister : public std::enable_shared_from_this<IRegister> {
public:
    virtual ~IRegister() = default;

    [[nodiscard]] virtual bool write(const void* source, uint64_t length, uint64_t offset) = 0;
    [[nodiscard]] virtual bool read(void* destination, uint64_t length, uint64_t offset) = 0;
    [[nodiscard]] virtual uint64_t size() const = 0;
    [[nodiscard]] virtual uint64_t address() const = 0;
};

}  // namespace register_layer
