/*
 * Turns a transport status into one message that serves both the trace and the thread's last
 * error.
 */
#include "gev/TransportError.h"

#include <cstdio>

#include "gentl/core/ErrorText.h"
#include "gentl/core/CLastError.h"
#include "gentl/core/Trace.h"

namespace rg::gev {

std::string TransportErrorText(LxStatus status, const char* description) {
    // Room enough: "Error 0x", eight hex digits, ": " and the terminator take 19 bytes.
    char head[32];
    std::snprintf(head, sizeof head, "Error 0x%x: ", LxValue(status));
    return head + (description != nullptr ? description : LxStatusDescription(status));
}

GC_ERROR StoreTransportError(LxStatus status, uint32_t traceCategory, const char* description) {
    const std::string text = TransportErrorText(status, description);
    RG_TRACE(traceCategory, 2, "%s", text.c_str());
    rg::gentl::StoreLastError(GC_ERR_ERROR, text.c_str());
    return rg::gentl::kErrorStoredByModule;
}

}  // namespace rg::gev
