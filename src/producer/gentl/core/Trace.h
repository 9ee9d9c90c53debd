#pragma once
// The producer trace: printf-style lines, one per call, written to stderr with the calling
// thread's id. Two environment variables gate it; they are read once when the library is
// loaded. Call sites test the gate before formatting anything (RG_TRACE does).

#include <atomic>
#include <cstdint>
#include <string>

namespace rg::gentl {

// Category bits of GENTL_TRACE_FLAGS.
enum TraceCategory : uint32_t {
    kTraceTransportStart = 0x1,
    kTraceResult = 0x2,  // result codes, exception texts, info answers
    kTraceModulePath = 0x4,
    kTraceDevice = 0x10,
    kTraceStream = 0x20,
    kTraceQueue = 0x40,
    kTraceGrab = 0x80,
    kTraceEvent = 0x200,
    kTraceEntryExit = 0x400,
};

// Defaults and names of the two switches. The default enables every category but the result
// codes and the entry/exit lines, at the error and warning levels.
inline constexpr const char* kTraceFlagsVariable = "GENTL_TRACE_FLAGS";
inline constexpr int32_t kDefaultTraceFlags = -1027;
inline constexpr const char* kTraceLevelVariable = "GENTL_TRACE_LEVEL";
inline constexpr int32_t kDefaultTraceLevel = 3;

struct TraceSettings {
    std::atomic<int32_t> flags{kDefaultTraceFlags};
    std::atomic<int32_t> level{kDefaultTraceLevel};
};

// The process-wide settings, read from the environment when the library is loaded.
TraceSettings& CurrentTraceSettings();

// Tests change the gate in-process instead of restarting with another environment.
void OverrideTraceSettings(int32_t flags, int32_t level);

// The level compares unsigned, so a negative GENTL_TRACE_LEVEL lets every line through.
inline bool TraceEnabled(uint32_t category, uint32_t level) {
    const TraceSettings& s = CurrentTraceSettings();
    return (static_cast<uint32_t>(s.flags.load(std::memory_order_relaxed)) & category) != 0 &&
           static_cast<uint32_t>(s.level.load(std::memory_order_relaxed)) >= level;
}

// Writes one line "[tid] text\n" to stderr with a single write. The text is cut at 511
// characters. Filters nothing: callers test TraceEnabled first.
void GenTLTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Integer environment variable in the C "%i" forms (decimal, 0x hex, leading-0 octal, sign);
// the default when it is missing or does not start with a number.
int32_t ReadTraceSetting(const char* name, int32_t defaultValue);

// The producer file's full path (selector 1), its directory with a trailing '/' (2) or its
// file name (3). Empty when it cannot be determined (traced under kTraceModulePath).
std::string GetModulePath(int selector);

}  // namespace rg::gentl

#define RG_TRACE(category, level, ...)                        \
    do {                                                      \
        if (::rg::gentl::TraceEnabled((category), (level))) { \
            ::rg::gentl::GenTLTrace(__VA_ARGS__);             \
        }                                                     \
    } while (0)
