#pragma once
// Tunables of the stream grabbers: each environment variable next to its default.

#include <cstdint>

namespace LxStreamSettings {

// After the socket grabber has taken every datagram waiting, it pauses up to this many
// microseconds before it asks again, so that on a busy wire one wake-up takes a batch of
// packets instead of one (a wake-up costs far more than a packet). The pause never exceeds a
// quarter of the time the socket's receive buffer holds at Gigabit Ethernet speed, so a small
// buffer (an unprivileged process is held to net.core.rmem_max) shortens it. 0 turns it off.
inline constexpr const char* kCoalesceVariable = "LXAPI_GVSP_COALESCE_US";
inline constexpr uint32_t kCoalesceDefaultUs = 2000;
inline constexpr uint32_t kCoalesceMaxUs = 20000;
// Payload bytes per microsecond the buffer bound assumes: Gigabit Ethernet.
inline constexpr uint32_t kCoalesceWireBytesPerUs = 125;

// Datagrams taken with one system call.
inline constexpr int kReceiveBatch = 64;

}  // namespace LxStreamSettings
