#pragma once
// A byte-array register of N bytes (a text such as the model name). Its bytes are an observable
// value: a write that changes them notifies the change subject and then the value subject with
// the new bytes; a write of the bytes already stored notifies nobody. The bytes start as zeros.
//
// An access may start and end anywhere inside the register: offset + length at most N, checked
// so that no length or offset can wrap the comparison. A write keeps the bytes it does not cover.
// A write within bounds to a value with an updater throws observable::readonly_value.

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "registerlayer/AccessCheck.h"
#include "registerlayer/IRegister.h"
#include "registerlayer/RefusalMessages.h"
#include "registerlayer/observable/value.h"

namespace register_layer {

template <class T, size_t N>
class ArrayRegister : public IRegister, public observable::value<std::array<T, N>> {
    static_assert(std::is_same_v<T, unsigned char>, "an array register holds bytes");
    static_assert(N > 0);

public:
    using Bytes = std::array<T, N>;

    explicit ArrayRegister(uint64_t address)
        : observable::value<Bytes>(Bytes{}, &SameBytes), m_address(address) {}

    [[nodiscard]] static std::shared_ptr<ArrayRegister> create(uint64_t address) {
        return std::make_shared<ArrayRegister>(address);
    }

    [[nodiscard]] bool write(const void* source, uint64_t length, uint64_t offset) override {
        if (!Admits(Direction::Write, source, length, offset)) {
            return false;
        }
        Bytes next = this->get();
        if (length != 0) {
            std::memcpy(next.data() + offset, source, length);
        }
        this->set(next);
        return true;
    }

    [[nodiscard]] bool read(void* destination, uint64_t length, uint64_t offset) override {
        if (!Admits(Direction::Read, destination, length, offset)) {
            return false;
        }
        if (length != 0) {
            std::memcpy(destination, this->get().data() + offset, length);
        }
        return true;
    }

    [[nodiscard]] uint64_t size() const override { return N; }
    [[nodiscard]] uint64_t address() const override { return m_address; }

private:
    // An access must end inside the register; written so that no length or offset, however
    // large, can wrap the comparison.
    [[nodiscard]] bool Admits(Direction direction, const void* buffer, uint64_t length,
                              uint64_t offset) const {
        const bool within = length <= N && offset <= N - length;
        // `&& within` again: the compiler then sees that nothing past the register is copied.
        return AdmitAccess(direction, within,
                           {messages::kArrayReadBound, messages::kArrayWriteBound}, buffer, length,
                           m_address + offset, N) &&
               within;
    }
    static bool SameBytes(const Bytes& a, const Bytes& b) {
        return std::memcmp(a.data(), b.data(), N) == 0;
    }

    uint64_t m_address;
};

}  // namespace register_layer
