#pragma once
// The register layer's own diagnostic lines, apart from the producer trace and the transport
// trace: "<local date> <local time>: <message>" on std::clog. Two environment variables,
// read once while the library loads, decide which lines are written: a line of category bit c
// and level L is written when TRACE_CATEGORIES has c and TRACE_LEVEL, taken as unsigned, is at
// least L (a negative TRACE_LEVEL lets every level through).
//
// Both take the C forms of an integer: "12", "0x4", "010" (octal), "-1", leading blanks
// allowed; a number followed by other text counts as the number. A value that is unset, empty,
// no number or does not fit in 32 bits keeps the default. Nothing is ever reported about a
// switch: the log stream is the user's, and a malformed switch is no event in it.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace register_layer {

// Every category but 0x8, 0x20, 0x40 and 0x400.
inline constexpr const char* kTraceCategoriesVariable = "TRACE_CATEGORIES";
inline constexpr int32_t kDefaultTraceCategories = -1129;
inline constexpr const char* kTraceLevelVariable = "TRACE_LEVEL";
inline constexpr int32_t kDefaultTraceLevel = 4;

// What the register objects log under: refused accesses.
inline constexpr uint32_t kRegisterTraceCategory = 0x4;
inline constexpr uint32_t kRefusalTraceLevel = 2;

struct TraceSwitches {
    std::atomic<int32_t> categories{kDefaultTraceCategories};
    std::atomic<int32_t> level{kDefaultTraceLevel};
};

// The process-wide switches, read from the environment while the library loads.
const TraceSwitches& CurrentTraceSwitches();

// Tests change the switches in-process instead of restarting with another environment.
void OverrideTraceSwitches(int32_t categories, int32_t level);

inline bool TraceEnabled(uint32_t category, uint32_t level) {
    const TraceSwitches& s = CurrentTraceSwitches();
    return (static_cast<uint32_t>(s.categories.load(std::memory_order_relaxed)) & category) != 0 &&
           static_cast<uint32_t>(s.level.load(std::memory_order_relaxed)) >= level;
}

// The number a switch's text starts with (above 2^31 - 1 the same 32 bits), or nothing when it
// starts with no number or the number does not fit in 32 bits.
[[nodiscard]] std::optional<int32_t> ParseSwitchText(std::string_view text);

// The variable's value, or nothing when it is not set.
[[nodiscard]] bool GetEnvironmentString(const char* name, std::string& out);

// The variable as a 32-bit integer, or the default when it is unset or malformed.
[[nodiscard]] int32_t GetEnvironmentInt(const char* name, int32_t defaultValue);

// Writes "<YYYY-MM-DD hh:mm:ss>: <message>" as one insertion into std::clog and flushes. Level,
// category and the source place are accepted for callers' symmetry and not written. Filters
// nothing: callers test TraceEnabled first (REGISTER_LAYER_TRACE does).
void TraceLog(uint32_t level, uint32_t category, const char* file, unsigned line,
              const char* function, std::string_view message);

}  // namespace register_layer

// Tests the switches, then formats with {fmt} and writes; a disabled line costs no formatting.
// The formats use {fmt}'s own fields: its printf flavour prints a 64-bit unsigned argument of
// "%d" as signed, so a huge length would read as negative.
#define REGISTER_LAYER_TRACE(level, category, ...)                                       \
    do {                                                                                 \
        if (::register_layer::TraceEnabled((category), (level))) {                       \
            ::register_layer::TraceLog((level), (category), __FILE__, __LINE__,          \
                                       __PRETTY_FUNCTION__, ::fmt::format(__VA_ARGS__)); \
        }                                                                                \
    } while (0)
