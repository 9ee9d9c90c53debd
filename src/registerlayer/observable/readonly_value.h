#pragma once
// Thrown by value::set while an updater owns the value.

#include <stdexcept>

namespace observable {

class readonly_value : public std::runtime_error {
public:
    readonly_value()
        : std::runtime_error(
              "Can't set a value that has an associated updater. These values are readonly.") {}
};

}  // namespace observable
