#include "registerlayer/TraceLog.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>

namespace register_layer {

namespace {

// Constant-initialised, so a register used during another file's load-time initialisation sees
// the defaults instead of an unconstructed object.
constinit TraceSwitches g_switches;

// Read while the library loads, not at the first line, so that a later change of the
// environment has no effect.
[[maybe_unused]] const bool g_switchesRead = [] {
    g_switches.categories = GetEnvironmentInt(kTraceCategoriesVariable, kDefaultTraceCategories);
    g_switches.level = GetEnvironmentInt(kTraceLevelVariable, kDefaultTraceLevel);
    return true;
}();

}  // namespace

const TraceSwitches& CurrentTraceSwitches() {
    return g_switches;
}

void OverrideTraceSwitches(int32_t categories, int32_t level) {
    g_switches.categories = categories;
    g_switches.level = level;
}

std::optional<int32_t> ParseSwitchText(std::string_view text) {
    // strtoll reads the same forms as scanf's "%i" and reports overflow instead of leaving it
    // undefined.
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(begin, &end, 0);
    if (end == begin || errno == ERANGE || number < INT32_MIN ||
        number > static_cast<long long>(UINT32_MAX)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(number));
}

bool GetEnvironmentString(const char* name, std::string& out) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return false;
    }
    out = value;
    return true;
}

int32_t GetEnvironmentInt(const char* name, int32_t defaultValue) {
    std::string text;
    if (!GetEnvironmentString(name, text)) {
        return defaultValue;
    }
    return ParseSwitchText(text).value_or(defaultValue);
}

void TraceLog(uint32_t, uint32_t, const char*, unsigned, const char*, std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp, sizeof stamp, "%F %T", &local) == 0) {
        stamp[0] = '\0';
    }
    std::string line;
    line.reserve(sizeof stamp + message.size() + 3);
    line.append(stamp).append(": ").append(message).append("\n");
    // One insertion per line, so lines of different threads do not mix within a line.
    std::clog << line << std::flush;
    // A failed write is not reported, and does not silence the lines after it.
    std::clog.clear();
}

}  // namespace register_layer
