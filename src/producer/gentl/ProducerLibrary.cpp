// The shared library's own translation unit. The GenTL exports live in the framework library,
// which is linked in whole; this file keeps what belongs to the loaded .cti only.

#include "Trace.h"

namespace {

// Reads the trace switches while the library is being loaded, before any export can run.
[[maybe_unused]] const bool g_traceSettingsRead = (rg::gentl::CurrentTraceSettings(), true);

}  // namespace
