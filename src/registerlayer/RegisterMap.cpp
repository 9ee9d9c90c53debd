/*
 * Routes a byte access to the one register that holds its first byte, passing on the offset into
 * that register. write, read and find share lookup, which trusts the keys because add takes them
 * from the registers themselves. That register then accepts or refuses the access.
 */
#include "registerlayer/RegisterMap.h"

#include <stdexcept>

namespace register_layer {

void RegisterMap::add(std::shared_ptr<IRegister> reg) {
    if (!reg) {
        throw std::invalid_argument("A register map holds no null register");
    }
    const uint64_t key = reg->address();
    emplace(key, std::move(reg));
}

std::shared_ptr<IRegister> RegisterMap::find(uint64_t address) const {
    std::shared_ptr<IRegister> reg = lookup(address);
    if (!reg) {
        throw std::out_of_range("No register object found");
    }
    return reg;
}

std::shared_ptr<IRegister> RegisterMap::lookup(uint64_t address) const {
    // An exact start is tried first, so a register beginning at the address wins over a lower one
    // that reaches across it.
    const auto exact = lower_bound(address);
    if (exact != end() && exact->first == address) {
        return exact->second;
    }
    // Every key is its register's address, so a register that starts above the address cannot
    // hold it: the scan ends there.
    const auto stop = upper_bound(address);
    for (auto it = begin(); it != stop; ++it) {
        const uint64_t start = it->second->address();
        // address - start < size: never wraps, unlike start + size - 1.
        if (start <= address && address - start < it->second->size()) {
            return it->second;
        }
    }
    return nullptr;
}

bool RegisterMap::write(uint64_t address, const void* source, uint64_t length) {
    const std::shared_ptr<IRegister> reg = lookup(address);
    if (!reg) {
        return false;
    }
    // lookup returns only registers starting at or below the address, so the subtraction cannot
    // wrap: 0x01100002 in a register at 0x01100000 gives offset 2.
    return reg->write(source, length, address - reg->address());
}

bool RegisterMap::read(uint64_t address, void* destination, uint64_t length) {
    const std::shared_ptr<IRegister> reg = lookup(address);
    if (!reg) {
        return false;
    }
    return reg->read(destination, length, address - reg->address());
}

}  // namespace register_layer
