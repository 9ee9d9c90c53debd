#pragma once
// Tunables of the stream grabbers: each environment variable next to its default.

#include <cstdint>
#include <cstdlib>

#include "vedevov.h"

namespace LxStreamSettings {

// After the socket grabber has taken every datagram waiting in the middle of a frame, it
// pauses before it asks again, so that on a busy wire one wake-up takes a batch of packets
// instead of one (a wake-up costs far more than a packet). The pause lasts about as long as
// the packets still to come of the frame take to arrive, at most this many microseconds, and
// never more than a quarter of the time the socket's receive buffer holds at Gigabit Ethernet
// speed, so a small buffer (an unprivileged process is held to net.core.rmem_max) shortens
// it. The last half millisecond of a frame is waited for without a pause, so a frame is
// delivered as soon as it is complete. 0 turns the pause off.
inline constexpr const char* kCoalesceVariable = "LXAPI_GVSP_COALESCE_US";
inline constexpr uint32_t kCoalesceDefaultUs = 2000;
inline constexpr uint32_t kCoalesceMaxUs = 20000;
// Payload bytes per microsecond the buffer bound assumes: Gigabit Ethernet.
inline constexpr uint32_t kCoalesceWireBytesPerUs = 125;

// Datagrams taken with one system call.
inline constexpr int kReceiveBatch = 64;

// A gap in the packet sequence younger than this many milliseconds is taken for packets
// arriving out of order, not for loss, and is not asked for yet. 0 asks at once.
inline constexpr const char* kResendHoldoffVariable = "LXAPI_GVSP_RESEND_HOLDOFF_MS";
inline constexpr uint32_t kResendHoldoffDefaultMs = kGvspResendHoldoffDefaultMs;
inline constexpr uint32_t kResendHoldoffMaxMs = 1000;

// How many times one missing packet is asked for while its frame is retained; a packet
// still missing one packet time-out after a request is asked for again. 0 asks for none.
inline constexpr const char* kResendLimitVariable = "LXAPI_GVSP_RESEND_LIMIT";
inline constexpr uint32_t kResendLimitDefault = kGvspResendLimitDefault;
inline constexpr uint32_t kResendLimitMax = 64;

// The value of a tunable: its variable when that holds a whole number (capped at `max`),
// else its default.
inline uint32_t FromEnvironment(const char* variable, uint32_t fallback, uint32_t max) {
    const char* v = std::getenv(variable);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 0);
    if (*end != 0 || *v == '-') return fallback;
    return static_cast<uint32_t>(n > max ? max : n);
}

}  // namespace LxStreamSettings
