#pragma once
// The buffer page hold's time variable for one test: set (or unset, for null) while the object
// lives, and what was there put back when it goes.

#include <stdlib.h>

#include <string>

#include "platform/BufferPageHold.h"

namespace rgtest {

class HoldVariable {
public:
    HoldVariable() {
        if (const char* old = std::getenv(rg::BufferPageHold::kHoldVariable)) m_old = old;
    }
    explicit HoldVariable(const char* value) : HoldVariable() { Set(value); }
    ~HoldVariable() { Set(m_old.empty() ? nullptr : m_old.c_str()); }
    HoldVariable(const HoldVariable&) = delete;
    HoldVariable& operator=(const HoldVariable&) = delete;

    static void Set(const char* value) {
        if (value != nullptr)
            ::setenv(rg::BufferPageHold::kHoldVariable, value, 1);
        else
            ::unsetenv(rg::BufferPageHold::kHoldVariable);
    }

private:
    std::string m_old;
};

}  // namespace rgtest
