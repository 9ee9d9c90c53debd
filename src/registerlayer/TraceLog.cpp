#include "registerlayer/TraceLog.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>

namespace register_layer {

namespace {

// Constant-initialised, so a register used during another file's load-time initialisation sees
// the defaults instead of an unconstructed object.
constinit TraceSwitches g_switches;

// Shown in a notice; a value longer than this is cut.
constexpr size_t kShownValueLength = 64;

std::string Shown(std::string_view text) {
    if (text.size() <= kShownValueLength) {
        return std::string(text);
    }
    return std::string(text.substr(0, kShownValueLength)) + "...";
}

void Notice(const std::string& message) {
    TraceLog(0, 0, __FILE__, __LINE__, __func__, message);
}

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

SwitchText ParseSwitchText(std::string_view text) {
    SwitchText result;
    if (text.empty()) {
        return result;
    }
    // strtoll reads the same forms as scanf's "%i" and reports overflow instead of leaving it
    // undefined.
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(begin, &end, 0);
    if (end == begin) {
        result.form = SwitchText::Form::NotANumber;
        return result;
    }
    if (errno == ERANGE || number < INT32_MIN || number > static_cast<long long>(UINT32_MAX)) {
        result.form = SwitchText::Form::OutOfRange;
        return result;
    }
    result.value = static_cast<int32_t>(static_cast<uint32_t>(number));
    result.form = SwitchText::Form::Number;
    for (const char* rest = end; *rest != '\0'; ++rest) {
        if (std::isspace(static_cast<unsigned char>(*rest)) == 0) {
            result.form = SwitchText::Form::NumberAndText;
            break;
        }
    }
    return result;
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
    const SwitchText parsed = ParseSwitchText(text);
    switch (parsed.form) {
        case SwitchText::Form::Number:
            return parsed.value;
        case SwitchText::Form::NumberAndText:
            Notice(
                fmt::format("{}=\"{}\": only the number {} is used, the text after it is ignored.",
                            name, Shown(text), parsed.value));
            return parsed.value;
        case SwitchText::Form::Empty:
            return defaultValue;
        case SwitchText::Form::NotANumber:
            Notice(fmt::format("{}=\"{}\" is not a number; the default {} stays in force.", name,
                               Shown(text), defaultValue));
            return defaultValue;
        case SwitchText::Form::OutOfRange:
            Notice(fmt::format("{}=\"{}\" does not fit in 32 bits; the default {} stays in force.",
                               name, Shown(text), defaultValue));
            return defaultValue;
    }
    return defaultValue;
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
