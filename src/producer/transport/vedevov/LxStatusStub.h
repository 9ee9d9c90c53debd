/*
 * Defines the transport results as plain 32-bit numbers, some of which vedevov.h repeats under
 * GVSP_ names, so those must change in both places together.
 */
#pragma once
// Temporary: the transport status codes until the transport basics land on this branch.
#include <cstdint>
constexpr uint32_t LX_OK = 0x00000000;
constexpr uint32_t LX_I_NO_DATA = 0x21000001;
// Bit 31 is set in every code from here on, while LX_OK and LX_I_NO_DATA leave it clear.
constexpr uint32_t LX_E_OUT_OF_MEMORY = 0xE1000002;
constexpr uint32_t LX_E_INVALID_PARAMETER = 0xE1000006;
constexpr uint32_t LX_E_TIMEOUT = 0xE1000007;
constexpr uint32_t LX_E_UNSUPPORTED_ADDRESS = 0xE1000009;
constexpr uint32_t LX_E_BUFFER_TOO_SMALL = 0xE100000D;
constexpr uint32_t LX_E_NOT_AVAILABLE = 0xE1000013;
constexpr uint32_t LX_E_BUFFER_INCOMPLETE = 0xE1000014;
constexpr uint32_t LX_E_BUFFER_OVERFLOW = 0xE1000015;
constexpr uint32_t LX_E_BUFFER_FLUSHED = 0xE1000017;
constexpr uint32_t LX_E_INVALID_GRABBER_TYPE = 0xE1000019;
constexpr uint32_t LX_E_RESOURCES = 0xE100001D;
