#pragma once
// A value that announces its changes. A set that the equality function calls equal to the stored
// value changes nothing and tells nobody; any other set stores the value, then notifies the
// change subject and then the value subject with the stored value. Destroying the value notifies
// its destroyed subject first, while everything else is intact.

#include <functional>
#include <memory>
#include <utility>

#include "registerlayer/observable/readonly_value.h"
#include "registerlayer/observable/subject.h"
#include "registerlayer/observable/value_updater.h"

namespace observable {

template <class T>
class value {
public:
    using equality = std::function<bool(const T&, const T&)>;

    explicit value(T initial = T{}, equality equal = std::equal_to<T>{})
        : m_value(std::move(initial)), m_equal(std::move(equal)) {}
    value(const value&) = delete;
    value& operator=(const value&) = delete;
    ~value() { m_destroyed.notify(); }

    [[nodiscard]] const T& get() const { return m_value; }

    // Throws readonly_value while an updater is attached, also when nothing would change.
    void set(const T& next) {
        if (m_updater) {
            throw readonly_value();
        }
        store(next);
    }

    // Makes the value read-only to set; the updater changes it from now on.
    void set_updater(std::unique_ptr<value_updater<T>> updater) {
        m_updater = std::move(updater);
        if (m_updater) {
            m_updater->attach([this](const T& next) { store(next); });
        }
    }
    [[nodiscard]] bool has_updater() const { return m_updater != nullptr; }

    subject<void(value&)>& self_subject() { return m_self; }
    subject<void()>& destroyed_subject() { return m_destroyed; }
    subject<void()>& change_subject() { return m_changed; }
    subject<void(const T&)>& value_subject() { return m_valueChanged; }

private:
    void store(const T& next) {
        if (m_equal(m_value, next)) {
            return;
        }
        m_value = next;
        m_changed.notify();
        m_valueChanged.notify(m_value);
    }

    // Destroyed in the reverse order: updater, value subject, change subject, equality, the
    // value, destroyed subject, self subject.
    subject<void(value&)> m_self;
    subject<void()> m_destroyed;
    T m_value;
    equality m_equal;
    subject<void()> m_changed;
    subject<void(const T&)> m_valueChanged;
    std::unique_ptr<value_updater<T>> m_updater;
};

}  // namespace observable
