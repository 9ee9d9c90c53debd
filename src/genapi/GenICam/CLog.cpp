/*
 * Filters log messages by a threshold taken from the environment and writes those that pass to
 * standard error. A registry built on first use holds the threshold and the categories by name.
 * The printf-style methods pack their arguments and hand them to vlog, which checks the threshold,
 * formats into stack buffers and issues one write. A mutex guards the category map, while the
 * threshold is atomic and is read without it.
 */
#include "GenICam/CLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace GenICam {
namespace {

// Environment switch for the log shim; unset means silent.
constexpr const char* kLogEnv = "RG_GENAPI_LOG";
// Lies below LogPriorityFatal (0), so not even fatal messages pass.
constexpr int kLogDefaultThreshold = -1;

int ParseThreshold() {
    const char* v = std::getenv(kLogEnv);
    if (!v || !*v) return kLogDefaultThreshold;
    static const struct {
        const char* n;
        int p;
    } names[] = {
        {"fatal", LogPriorityFatal}, {"alert", LogPriorityAlert}, {"crit", LogPriorityCrit},
        {"error", LogPriorityError}, {"warn", LogPriorityWarn},   {"notice", LogPriorityNotice},
        {"info", LogPriorityInfo},   {"debug", LogPriorityDebug},
    };
    // Names are tried before numbers and without regard to case: "WARN" gives 400, "450" gives
    // 450, and "45x" gives the default because text is left after the digits.
    for (const auto& n : names)
        if (strcasecmp(v, n.n) == 0) return n.p;
    char* end = nullptr;
    const long p = std::strtol(v, &end, 10);
    return (end && *end == '\0') ? static_cast<int>(p) : kLogDefaultThreshold;
}

struct Registry {
    std::mutex m;
    // The unique_ptr keeps a category at a fixed address, so pointers from GetLogger survive later
    // insertions.
    std::map<std::string, std::unique_ptr<CLogCategory>> cats;
    std::atomic<int> threshold{ParseThreshold()};
};

Registry& Reg() {
    static Registry r;
    return r;
}

}  // namespace

int CLog::Threshold() {
    return Reg().threshold;
}

void CLog::Initialize() {
    std::lock_guard<std::mutex> g(Reg().m);
    Reg().threshold = ParseThreshold();
}

void CLog::ShutDown() {}  // categories stay valid: callers may keep references to them

CLogCategory* CLog::GetLogger(const char* name) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.m);
    // A null name shares the category of the empty name, since a std::string key cannot be built
    // from null.
    auto& slot = r.cats[name ? name : ""];
    if (!slot) slot = std::make_unique<CLogCategory>(name ? name : "");
    return slot.get();
}

bool CLogCategory::IsEnabledFor(int priority) const {
    return priority <= CLog::Threshold();
}

void CLogCategory::vlog(int priority, const char* fmt, va_list ap) {
    if (!IsEnabledFor(priority)) return;
    char body[1024];
    std::vsnprintf(body, sizeof body, fmt, ap);
    char line[1200];
    // snprintf returns the length the full text would have had, so the write below is capped at
    // 1199 bytes, the most that line holds before its terminator.
    const int n = std::snprintf(line, sizeof line, "[%s] %d: %s\n", m_name.c_str(), priority, body);
    if (n > 0) {
        const ssize_t w =
            ::write(2, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
        (void)w;
    }
}

// Expands to several statements and expects the last named parameter of the enclosing function to
// be called fmt.
#define RG_LOG_BODY(prio) \
    va_list ap;           \
    va_start(ap, fmt);    \
    vlog(prio, fmt, ap);  \
    va_end(ap)

void CLogCategory::log(int priority, const char* fmt, ...) {
    RG_LOG_BODY(priority);
}
void CLogCategory::debug(const char* fmt, ...) {
    RG_LOG_BODY(LogPriorityDebug);
}
void CLogCategory::info(const char* fmt, ...) {
    RG_LOG_BODY(LogPriorityInfo);
}
void CLogCategory::warn(const char* fmt, ...) {
    RG_LOG_BODY(LogPriorityWarn);
}
void CLogCategory::error(const char* fmt, ...) {
    RG_LOG_BODY(LogPriorityError);
}
void CLogCategory::crit(const char* fmt, ...) {
    RG_LOG_BODY(LogPriorityCrit);
}

}  // namespace GenICam
