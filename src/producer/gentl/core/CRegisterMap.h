#pragma once
// A module's own register space behind its port: sparse, byte-addressed registers that the
// module declares in Open, laid out as its node-map file describes them. Integers are stored
// little-endian (the host's order); texts NUL-terminated and zero-padded.
//
// Every refusal is an exception: std::invalid_argument (invalid or undeclared address),
// std::out_of_range (access beyond a register's end), CRegisterMap::access_error (not readable
// or not writable for port clients). No lock of its own: the owning module's lock covers it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gentl/interfaces/IRegisterSpace.h"

namespace rg::gentl {

enum RegisterAccess : uint32_t {
    kRegisterRead = 1,
    kRegisterWrite = 2,
    kRegisterReadWrite = 3,
};

class CRegisterMap {
public:
    class access_error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct RegisterEntry {
        uint32_t access = 0;
        std::vector<uint8_t> data;  // declared length raised to a multiple of 4
        IRegisterSpace* callback = nullptr;
    };

    CRegisterMap() = default;
    virtual ~CRegisterMap() = default;

    virtual void Clear();
    // A text register of `length` bytes holding `text` cut at length bytes.
    virtual void DeclareString(uint64_t address, uint32_t access, const char* text, size_t length,
                               IRegisterSpace* callback);
    // No initial bytes: a register of length 0.
    virtual void Declare(uint64_t address, uint32_t access, const void* initial, size_t length,
                         IRegisterSpace* callback);
    virtual void DeclareUInt32(uint64_t address, uint32_t access, uint32_t value,
                               IRegisterSpace* callback);
    virtual void DeclareUInt64(uint64_t address, uint32_t access, uint64_t value,
                               IRegisterSpace* callback);

    // Internal accesses: the module's own; access bits and callbacks are not involved.
    virtual void Read(uint64_t address, void* target, size_t length);
    virtual void WriteString(uint64_t address, const char* text);
    virtual void Write(uint64_t address, const void* source, size_t length);
    virtual uint32_t ReadUInt32(uint64_t address);
    virtual void WriteUInt32(uint64_t address, uint32_t value);
    virtual void WriteUInt64(uint64_t address, uint64_t value);

    // External accesses: from the module's port.
    virtual void ReadExternal(uint64_t address, void* target, size_t length);
    virtual void WriteExternal(uint64_t address, const void* source, size_t length);

    bool Empty() const { return m_registers.empty(); }

protected:
    virtual void ReadImpl(uint64_t address, void* target, size_t length, bool external);
    virtual void WriteImpl(uint64_t address, const void* source, size_t length, bool external);

private:
    // Exact address first, else the lowest register whose bytes contain the address.
    RegisterEntry* FindRegister(uint64_t address, bool containing, uint64_t& base);
    RegisterEntry& Resolve(uint64_t address, uint64_t& base);
    // The access's offset into the register; std::out_of_range "Register <address><refusal>"
    // when the access does not lie inside the register's bytes.
    static uint64_t CheckedOffset(const RegisterEntry& entry, uint64_t base, uint64_t address,
                                  size_t length, const char* refusal);

    std::map<uint64_t, std::unique_ptr<RegisterEntry>> m_registers;
    std::vector<uint8_t> m_rollback;
};

// Register-data helpers for IRegisterSpace callbacks.
uint32_t GetRegisterDataUInt32(const uint8_t* data, size_t size);
void SetRegisterDataUInt32(uint32_t value, uint8_t* data, size_t size);

}  // namespace rg::gentl
