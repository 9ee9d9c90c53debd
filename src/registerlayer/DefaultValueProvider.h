#pragma once
// Holds a scalar register's value when nothing else provides it.

namespace register_layer {

template <class T>
class DefaultValueProvider {
public:
    [[nodiscard]] T get() const { return m_value; }
    void set(const T& value) { m_value = value; }

private:
    T m_value{};
};

}  // namespace register_layer
