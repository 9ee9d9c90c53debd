/*
 * Picks the heartbeat time-out from the environment variable if it holds a positive number,
 * otherwise by whether a debugger is attached.
 */
#include "HeartbeatTimeout.h"

#include <algorithm>
#include <cstdlib>

#include "DebuggerPresent.h"
#include "Trace.h"

namespace rg::gev {

uint32_t GetHeartbeatTimeout() {
    if (const char* text = std::getenv(kHeartbeatTimeoutVariable)) {
        const long long value = std::strtoll(text, nullptr, 10);
        if (value > 0) {
            if (value < kMinHeartbeatTimeoutMs) {
                RG_TRACE(rg::gentl::kTraceDevice, 3,
                         "%s=%lld is below the smallest heartbeat time-out; %u ms is used.",
                         kHeartbeatTimeoutVariable, value, kMinHeartbeatTimeoutMs);
                return kMinHeartbeatTimeoutMs;
            }
            // Capped before the cast, which would otherwise wrap: 4294967296 would turn into 0.
            // strtoll itself saturates on longer numbers.
            return static_cast<uint32_t>(std::min<long long>(value, UINT32_MAX));
        }
    }
    return rg::IsDebuggerPresent() ? kDebuggerHeartbeatTimeoutMs : kDefaultHeartbeatTimeoutMs;
}

}  // namespace rg::gev
