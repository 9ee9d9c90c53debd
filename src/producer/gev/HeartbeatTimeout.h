#pragma once
// The heartbeat time-out a device module opens its control channel with.

#include <cstdint>

namespace rg::gev {

// A decimal number of milliseconds; missing, 0, negative or not a number: the default.
inline constexpr const char* kHeartbeatTimeoutVariable = "GEV_HEARTBEAT_TIMEOUT";
inline constexpr uint32_t kDefaultHeartbeatTimeoutMs = 3000;
// Under a debugger a stopped process must not lose its camera at every breakpoint.
inline constexpr uint32_t kDebuggerHeartbeatTimeoutMs = 300000;
// The control channel's lower limit; a smaller setting is raised to it.
inline constexpr uint32_t kMinHeartbeatTimeoutMs = 500;

// Evaluated at every device open.
uint32_t GetHeartbeatTimeout();

}  // namespace rg::gev
