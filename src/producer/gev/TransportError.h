#pragma once
// How a transport failure reaches the consumer from the GigE Vision modules: the text
// "Error 0x<status>: <status text>" is traced and stored as the thread's last error
// (GC_ERR_ERROR), and the module answers -10001 so the export passes it on unchanged.

#include <string>

#include "GenTL.h"
#include "transport/base/LxStatus.h"

namespace rg::gev {

// `description` replaces the status's own text where the caller knows the cause better.
std::string TransportErrorText(LxStatus status, const char* description = nullptr);
[[nodiscard]] GC_ERROR StoreTransportError(LxStatus status, uint32_t traceCategory,
                                           const char* description = nullptr);

}  // namespace rg::gev
