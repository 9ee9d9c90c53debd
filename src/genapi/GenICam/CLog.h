#pragma once
// Named log categories with printf-style output. Silent unless the environment variable
// RG_GENAPI_LOG names a priority threshold (for example "700" or "debug"); then messages at or
// above that importance go to standard error, one write per line.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace GenICam {

// Lower numbers are more important; 800 means "not set".
enum ELogPriority {
    LogPriorityFatal = 0,
    LogPriorityAlert = 100,
    LogPriorityCrit = 200,
    LogPriorityError = 300,
    LogPriorityWarn = 400,
    LogPriorityNotice = 500,
    LogPriorityInfo = 600,
    LogPriorityDebug = 700,
    LogPriorityNotSet = 800,
};

class CLogCategory {
public:
    explicit CLogCategory(std::string name) : m_name(std::move(name)) {}
    const std::string& GetName() const { return m_name; }
    bool IsEnabledFor(int priority) const;
    void log(int priority, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void crit(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    void vlog(int priority, const char* fmt, __builtin_va_list ap)
        __attribute__((format(printf, 3, 0)));
    std::string m_name;
};

class CLog {
public:
    static void Initialize();
    static void ShutDown();
    // The category of that name (never null); the same object for the same name for the life
    // of the process, so callers may keep the pointer.
    static CLogCategory* GetLogger(const char* name);
    // Threshold from RG_GENAPI_LOG (default: off, i.e. -1).
    static int Threshold();
};

}  // namespace GenICam
