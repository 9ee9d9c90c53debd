#pragma once
// Whether a debugger is attached to this process: a tracer is named in /proc/self/status.

#include <string_view>

namespace rg {

bool IsDebuggerPresent();

// The decision on the text of a status file: a "TracerPid:" line with a pid other than 0.
bool TracerNamedIn(std::string_view statusText);

}  // namespace rg
