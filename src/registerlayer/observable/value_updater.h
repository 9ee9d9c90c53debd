#pragma once
// Something that keeps an observable value up to date on its own. While a value has one, the
// value is read-only to everybody else.

#include <functional>

namespace observable {

template <class T>
class value_updater {
public:
    virtual ~value_updater() = default;

    // The value hands over the one way to change it: storing through `store` announces the
    // change like an ordinary set would.
    virtual void attach(std::function<void(const T&)> store) = 0;
};

}  // namespace observable
