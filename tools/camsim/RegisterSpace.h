// The camera's address space: regions of memory in device byte order, each 4-byte word marked
// writable or not. Reading an unmapped byte or writing a protected word fails; write-only
// registers read as what was last written (the device description never reads them).
#pragma once

#include "Protocol.h"

#include <cstdint>
#include <map>
#include <string>

namespace camsim {

class RegisterSpace {
public:
    // Maps [base, base + size) (size a multiple of 4), filled with zeros, writable or not.
    void AddRegion(uint32_t base, uint32_t size, bool writable);
    // Marks the words of [addr, addr + size) writable (or not).
    void SetWritable(uint32_t addr, uint32_t size, bool writable);

    bool IsMapped(uint32_t addr, uint32_t size) const;
    bool IsWritable(uint32_t addr, uint32_t size) const;

    // Raw access in device memory order; false when not mapped.
    bool Read(uint32_t addr, uint8_t* out, uint32_t size) const;
    bool Store(uint32_t addr, const uint8_t* data, uint32_t size);

    // 32-bit helpers; the address must be mapped.
    uint32_t GetBE(uint32_t addr) const;
    void SetBE(uint32_t addr, uint32_t v);
    uint32_t GetLE(uint32_t addr) const;
    void SetLE(uint32_t addr, uint32_t v);
    float GetFloatLE(uint32_t addr) const;
    void SetFloatLE(uint32_t addr, float v);
    void SetText(uint32_t addr, uint32_t size, const std::string& text);

private:
    struct Region {
        uint32_t base;
        Bytes data;
        std::vector<bool> writable;  // per word
    };
    const Region* Find(uint32_t addr, uint32_t size) const;
    Region* Find(uint32_t addr, uint32_t size);
    std::map<uint32_t, Region> m_regions;  // by base
};

}  // namespace camsim
