#pragma once
#include "GenTL.h"

namespace rg::gentl {

// Code -10001: the module has stored the failure and its description as the calling thread's
// last error already; the exported function passes it on unchanged.
inline constexpr GC_ERROR kErrorStoredByModule = -10001;

// The producer's text for any GC_ERROR value; never null, lives as long as the library.
const char* GetErrorText(GC_ERROR code);

}  // namespace rg::gentl
