#pragma once
#include <cstddef>
#include <cstdint>

namespace rg::gentl {

// Callback through which a module's register map lets the module act on port accesses of
// its live registers. Called with the module lock held, for external accesses only, with the
// register's base address and all of its bytes. OnRegisterRead runs before the bytes are
// copied out (the callee may refresh them), OnRegisterWrite after the new bytes are stored.
// The result says whether the callee knew the register; a throw aborts the access.
class IRegisterSpace {
public:
    virtual ~IRegisterSpace() = default;
    virtual bool OnRegisterWrite(uint64_t address, uint8_t* data, size_t size) = 0;
    virtual bool OnRegisterRead(uint64_t address, uint8_t* data, size_t size) = 0;
};

}  // namespace rg::gentl
