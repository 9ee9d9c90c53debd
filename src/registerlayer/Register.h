#pragma once
// A scalar register: unsigned char, unsigned short, unsigned int or float. Its value comes from a
// getter and goes to a setter, bound to its own DefaultValueProvider; its bytes are the value's
// as the host holds it in memory: this layer swaps nothing.
//
// An access must end at the register's last byte: the whole register, or a tail of it (two bytes
// at offset 2 of a four-byte register are its last two bytes; two at offset 0 are refused). A
// write of a tail keeps the bytes below it.
//
// Each accepted write stores through the setter and announces the value to the subscribers when
// it differs from the one last read or written, and always on the first write: a fresh register
// has no known value. Equality is the type's own, so a float NaN always announces and -0.0
// after +0.0 does not.
//
// No lock: accesses to one register must not overlap. Subscribers run on the writing thread.

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "registerlayer/AccessCheck.h"
#include "registerlayer/DefaultValueProvider.h"
#include "registerlayer/IRegister.h"
#include "registerlayer/RefusalMessages.h"
#include "registerlayer/observable/subject.h"

namespace register_layer {

template <class T>
class Register : public IRegister, public observable::subject<void(const T&)> {
    static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> ||
                      std::is_same_v<T, unsigned int> || std::is_same_v<T, float>,
                  "a scalar register holds unsigned char, unsigned short, unsigned int or float");

public:
    explicit Register(uint64_t address) : m_address(address) { bindProvider(&m_provider); }

    [[nodiscard]] static std::shared_ptr<Register> create(uint64_t address) {
        return std::make_shared<Register>(address);
    }

    [[nodiscard]] bool write(const void* source, uint64_t length, uint64_t offset) override {
        if (!Admits(Direction::Write, source, length, offset)) {
            return false;
        }
        T next = m_getter();
        if (length != 0) {
            std::memcpy(reinterpret_cast<unsigned char*>(&next) + offset, source, length);
        }
        set(next);
        return true;
    }

    [[nodiscard]] bool read(void* destination, uint64_t length, uint64_t offset) override {
        if (!Admits(Direction::Read, destination, length, offset)) {
            return false;
        }
        m_cached = m_getter();
        m_dirty = false;
        if (length != 0) {
            std::memcpy(destination, reinterpret_cast<const unsigned char*>(&m_cached) + offset,
                        length);
        }
        return true;
    }

    [[nodiscard]] uint64_t size() const override { return sizeof(T); }
    [[nodiscard]] uint64_t address() const override { return m_address; }

    // Stores through the setter, always, and announces the value unless it is the known one.
    void set(const T& value) {
        m_setter(value);
        if (!m_dirty && value == m_cached) {
            return;
        }
        m_dirty = false;
        m_cached = value;
        this->notify(value);
    }

    // The value as the getter gives it now.
    [[nodiscard]] T get() const { return m_getter(); }

    // The provider must outlive the register or the next bindProvider.
    void bindProvider(DefaultValueProvider<T>* provider) {
        m_getter = [provider] { return provider->get(); };
        m_setter = [provider](const T& value) { provider->set(value); };
    }

private:
    // An access must end at the register's last byte; written so that no length or offset,
    // however large, can wrap the comparison.
    [[nodiscard]] bool Admits(Direction direction, const void* buffer, uint64_t length,
                              uint64_t offset) const {
        const bool within = length <= sizeof(T) && offset == sizeof(T) - length;
        // `&& within` again: the compiler then sees that nothing past the register is copied.
        return AdmitAccess(direction, within,
                           {messages::kScalarReadSize, messages::kScalarWriteSize}, buffer, length,
                           m_address + offset, sizeof(T)) &&
               within;
    }

    DefaultValueProvider<T> m_provider;
    T m_cached{};
    bool m_dirty = true;
    std::function<T()> m_getter;
    std::function<void(const T&)> m_setter;
    uint64_t m_address;
};

}  // namespace register_layer
