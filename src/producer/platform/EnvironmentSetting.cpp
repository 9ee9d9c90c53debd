/*
 * Looks up an environment variable and narrows its integer value to 32 bits.
 */
#include "platform/EnvironmentSetting.h"

#include <cstdlib>

namespace rg {

int32_t ReadEnvironmentInt32(const char* name, int32_t defaultValue) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return defaultValue;
    }
    char* end = nullptr;
    const long long parsed = std::strtoll(value, &end, 0);
    if (end == value) {
        return defaultValue;
    }
    // Going through unsigned types keeps the bit pattern: 0xFFFFFBFD parses as 4294966269 and is
    // returned as -1027.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(parsed)));
}

}  // namespace rg
