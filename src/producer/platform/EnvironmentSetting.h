#pragma once
// Reads a numeric switch from the environment the way the producer's trace and tuning switches
// are documented: a C integer ("12", "0x402", "010", "-1027"), leading blanks allowed, trailing
// text ignored. Values wider than 32 bits keep their low 32 bits, so a hexadecimal mask such as
// 0xFFFFFBFD reads as the same bits. Unset or unparsable: the default.

#include <cstdint>

namespace rg {

int32_t ReadEnvironmentInt32(const char* name, int32_t defaultValue);

}  // namespace rg
