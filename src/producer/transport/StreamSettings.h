#pragma once
// Tunables of the stream grabbers: each environment variable next to its default.

#include <cstdint>

namespace LxStreamSettings {

// After the socket grabber has taken every datagram waiting, it pauses this many microseconds
// before it asks again, so that on a busy wire one wake-up takes a batch of packets instead
// of one (a wake-up costs far more than the packet). The pause must stay well below the
// time the socket buffer can hold (8 MB hold 67 ms of Gigabit Ethernet). 0 turns it off.
inline constexpr const char* kCoalesceVariable = "LXAPI_GVSP_COALESCE_US";
inline constexpr uint32_t kCoalesceDefaultUs = 500;
inline constexpr uint32_t kCoalesceMaxUs = 5000;

// Datagrams taken with one system call.
inline constexpr int kReceiveBatch = 64;

}  // namespace LxStreamSettings
