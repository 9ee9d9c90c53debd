#include "gentl/core/Trace.h"

#include "platform/EnvironmentSetting.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rg::gentl {

namespace {

// Constant-initialised, so a trace during another file's load-time initialisation sees the
// defaults instead of an unconstructed object.
constinit TraceSettings g_settings;

// Read at load time, not at the first trace, so that a later change of the environment has
// no effect.
[[maybe_unused]] const bool g_settingsRead = [] {
    g_settings.flags = ReadTraceSetting(kTraceFlagsVariable, kDefaultTraceFlags);
    g_settings.level = ReadTraceSetting(kTraceLevelVariable, kDefaultTraceLevel);
    return true;
}();

}  // namespace

TraceSettings& CurrentTraceSettings() {
    return g_settings;
}

void OverrideTraceSettings(int32_t flags, int32_t level) {
    CurrentTraceSettings().flags = flags;
    CurrentTraceSettings().level = level;
}

void GenTLTrace(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    char line[7678];
    n = std::snprintf(line, sizeof line, "[%d] %s\n", static_cast<int>(::syscall(SYS_gettid)),
                      text);
    if (n < 0) {
        return;
    }
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    // One write per line, so lines of different threads never mix.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, len);
}

int32_t ReadTraceSetting(const char* name, int32_t defaultValue) {
    return rg::ReadEnvironmentInt32(name, defaultValue);
}

namespace {

std::string ResolveModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&GetModulePath), &info) == 0) {
        RG_TRACE(kTraceModulePath, 2, "dladdr failed: error %i", errno);
        return {};
    }
    char resolved[PATH_MAX];
    // The main program reports an empty name; a library reports the name it was opened by,
    // which may be relative to the working directory of that moment.
    const char* name = (info.dli_fname != nullptr && info.dli_fname[0] != '\0') ? info.dli_fname
                                                                                : "/proc/self/exe";
    if (::realpath(name, resolved) != nullptr) {
        return resolved;
    }
    RG_TRACE(kTraceModulePath, 2, "%s",
             "realpath failed: Failed to determine the library directory.");
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

// Resolved while the library is being loaded, before the consumer can change its working
// directory and so turn a relative load path into a wrong one.
const std::string g_loadTimePath = ResolveModulePath();

}  // namespace

std::string GetModulePath(int selector) {
    const std::string path = g_loadTimePath.empty() ? ResolveModulePath() : g_loadTimePath;
    const size_t slash = path.rfind('/');
    switch (selector) {
        case 2:
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        case 3:
            return slash == std::string::npos ? path : path.substr(slash + 1);
        default:
            return path;
    }
}

}  // namespace rg::gentl
