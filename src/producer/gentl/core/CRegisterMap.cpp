/*
 * Keeps a module's registers as byte blocks in a map ordered by start address and serves reads and
 * writes at any address inside a block. The typed declare methods all end in Declare, and the
 * typed accessors all end in ReadImpl or WriteImpl, where a flag separates the module's own
 * accesses from those of port clients. Both resolve the address to a register, check access bits
 * for clients, check the range, and only then copy bytes and involve the callback. A register must
 * be declared before its first access.
 */
#include "gentl/core/CRegisterMap.h"

#include <cstring>

namespace rg::gentl {

namespace {

constexpr uint64_t kInvalidAddress = ~uint64_t{0};

std::string Message(const char* before, uint64_t address, const char* after) {
    return std::string(before) + std::to_string(address) + after;
}

}  // namespace

void CRegisterMap::Clear() {
    m_registers.clear();
}

void CRegisterMap::DeclareString(uint64_t address, uint32_t access, const char* text, size_t length,
                                 IRegisterSpace* callback) {
    // The zero-filled copy supplies the padding: "abc" with length 8 copies 4 bytes, NUL included,
    // and leaves 4 zeros.
    std::vector<uint8_t> bytes(length, 0);
    const size_t n = std::min(std::strlen(text) + 1, length);
    std::memcpy(bytes.data(), text, n);
    Declare(address, access, bytes.data(), length, callback);
}

void CRegisterMap::Declare(uint64_t address, uint32_t access, const void* initial, size_t length,
                           IRegisterSpace* callback) {
    if (address == kInvalidAddress) {
        throw std::invalid_argument("Address is invalid.");
    }
    if (m_registers.count(address) != 0) {
        throw std::runtime_error(Message("Register ", address, " already declared."));
    }
    auto entry = std::make_unique<RegisterEntry>();
    entry->access = access;
    entry->callback = callback;
    // Without initial bytes the length is ignored and the data stays empty, so only accesses of
    // length 0 pass the range check.
    if (initial != nullptr) {
        // A length of 5 gives (5 + 3) / 4 * 4 = 8 bytes. Range checks and callbacks work with this
        // raised size, so the zero bytes added at the end are accessible too.
        entry->data.assign((length + 3) / 4 * 4, 0);
        std::memcpy(entry->data.data(), initial, length);
    }
    // Inserted last, so an allocation failure while filling the entry leaves no half-built
    // register behind.
    m_registers.emplace(address, std::move(entry));
}

void CRegisterMap::DeclareUInt32(uint64_t address, uint32_t access, uint32_t value,
                                 IRegisterSpace* callback) {
    Declare(address, access, &value, sizeof value, callback);
}

void CRegisterMap::DeclareUInt64(uint64_t address, uint32_t access, uint64_t value,
                                 IRegisterSpace* callback) {
    Declare(address, access, &value, sizeof value, callback);
}

void CRegisterMap::Read(uint64_t address, void* target, size_t length) {
    ReadImpl(address, target, length, false);
}

void CRegisterMap::WriteString(uint64_t address, const char* text) {
    // The NUL is written too, so a text needs one byte more than its characters; one that does not
    // fit throws and changes nothing. Bytes behind the new NUL keep their old values.
    WriteImpl(address, text, std::strlen(text) + 1, false);
}

void CRegisterMap::Write(uint64_t address, const void* source, size_t length) {
    WriteImpl(address, source, length, false);
}

uint32_t CRegisterMap::ReadUInt32(uint64_t address) {
    uint32_t value = 0;
    ReadImpl(address, &value, sizeof value, false);
    return value;
}

void CRegisterMap::WriteUInt32(uint64_t address, uint32_t value) {
    WriteImpl(address, &value, sizeof value, false);
}

void CRegisterMap::WriteUInt64(uint64_t address, uint64_t value) {
    WriteImpl(address, &value, sizeof value, false);
}

void CRegisterMap::ReadExternal(uint64_t address, void* target, size_t length) {
    ReadImpl(address, target, length, true);
}

void CRegisterMap::WriteExternal(uint64_t address, const void* source, size_t length) {
    WriteImpl(address, source, length, true);
}

CRegisterMap::RegisterEntry* CRegisterMap::FindRegister(uint64_t address, bool containing,
                                                        uint64_t& base) {
    // The exact lookup is also the only way to find a register of length 0, since it contains no
    // address and the scan below would pass over it.
    auto exact = m_registers.find(address);
    if (exact != m_registers.end()) {
        base = address;
        return exact->second.get();
    }
    if (!containing) {
        return nullptr;
    }
    // The map is sorted, so the scan can stop at the first start address above the wanted one; up
    // to there the subtraction cannot wrap.
    for (auto& [regAddress, entry] : m_registers) {
        if (regAddress > address) {
            break;
        }
        if (address - regAddress < entry->data.size()) {
            base = regAddress;
            return entry.get();
        }
    }
    return nullptr;
}

CRegisterMap::RegisterEntry& CRegisterMap::Resolve(uint64_t address, uint64_t& base) {
    if (address == kInvalidAddress) {
        throw std::invalid_argument("Address is invalid.");
    }
    RegisterEntry* entry = FindRegister(address, true, base);
    if (entry == nullptr) {
        throw std::invalid_argument(Message("Register ", address, " is not available."));
    }
    return *entry;
}

uint64_t CRegisterMap::CheckedOffset(const RegisterEntry& entry, uint64_t base, uint64_t address,
                                     size_t length, const char* refusal) {
    // Written so that no huge length can wrap the check around.
    const uint64_t offset = address - base;
    const size_t size = entry.data.size();
    // The first test keeps size - length from wrapping. With 8 bytes, an access of length 4 at
    // offset 6 is refused (6 > 4), while length 2 at offset 6 just fits (6 > 6 is false).
    if (length > size || offset > size - length) {
        throw std::out_of_range(Message("Register ", address, refusal));
    }
    return offset;
}

void CRegisterMap::ReadImpl(uint64_t address, void* target, size_t length, bool external) {
    uint64_t base = 0;
    RegisterEntry& entry = Resolve(address, base);
    if (external && (entry.access & kRegisterRead) == 0) {
        throw access_error(Message("Register ", address, " is not readable."));
    }
    const uint64_t offset =
        CheckedOffset(entry, base, address, length, " read access range error.");
    // Runs before the copy, so values the callback puts into the register reach this same read. It
    // gets the start address and all bytes of the register, even when the client asked for a part.
    if (external && entry.callback != nullptr) {
        entry.callback->OnRegisterRead(base, entry.data.data(), entry.data.size());
    }
    // An empty register may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (length > 0) {
        std::memcpy(target, entry.data.data() + offset, length);
    }
}

void CRegisterMap::WriteImpl(uint64_t address, const void* source, size_t length, bool external) {
    uint64_t base = 0;
    RegisterEntry& entry = Resolve(address, base);
    if (external && (entry.access & kRegisterWrite) == 0) {
        throw access_error(Message("Register ", address, " is not writable."));
    }
    const uint64_t offset =
        CheckedOffset(entry, base, address, length, " write access range error.");
    // Saves the whole register before the bytes change, because the callback judges the new
    // content only after it is in place.
    if (external) {
        m_rollback = entry.data;
    }
    if (length > 0) {
        std::memcpy(entry.data.data() + offset, source, length);
    }
    if (external && entry.callback != nullptr) {
        try {
            entry.callback->OnRegisterWrite(base, entry.data.data(), entry.data.size());
        } catch (...) {
            // A callback refuses a write by throwing: the old bytes return and the client receives
            // the callback's own exception.
            entry.data = m_rollback;
            throw;
        }
    }
}

uint32_t GetRegisterDataUInt32(const uint8_t* data, size_t size) {
    if (data == nullptr) {
        throw std::invalid_argument("pUiRegisterData is not valid.");
    }
    // Longer data is accepted and its first 4 bytes are used, whereas SetRegisterDataUInt32
    // insists on exactly 4.
    if (size < 4) {
        throw std::invalid_argument("uiRegisterDataSize is to small");
    }
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

void SetRegisterDataUInt32(uint32_t value, uint8_t* data, size_t size) {
    if (data == nullptr) {
        throw std::invalid_argument("pUiRegisterData is not valid.");
    }
    if (size != 4) {
        throw std::invalid_argument("uiRegisterDataSize not match needed size");
    }
    std::memcpy(data, &value, sizeof value);
}

}  // namespace rg::gentl
