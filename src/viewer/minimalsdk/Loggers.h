#pragma once
// A table of named loggers on top of the GenICam log categories. Names compare without regard
// to case; the table holds at most kMaxLoggers names whose texts share a pool of
// kLoggerNamePool characters. Logging is off until enableLoggers(true) (LumenInitialize does
// that). Any thread may call every function here.
namespace Lumen {

inline constexpr int kMaxLoggers = 500;
inline constexpr int kLoggerNamePool = kMaxLoggers * 31;

// Index of the logger of that name, registering a new name; -1 for a null or empty name,
// while logging is disabled, or when the table or its name pool is full.
[[nodiscard]] int loggerIndex(const char* name);

// Disabling forgets every cached category (the names stay registered).
void enableLoggers(bool enable);
[[nodiscard]] bool loggersEnabled();

// Writes a printf-style message at a viewer log level (16 debug ... 512 critical) through the
// logger's category. False for a bad index, a null format, disabled logging or an unused entry.
bool logMessage(int index, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The GenICam priority of a viewer log level (800 "not set" for an unknown level).
[[nodiscard]] int logPriorityOfLevel(int level);

// The logger "lumen.base", registered on first use.
[[nodiscard]] int baseLoggerIndex();

}  // namespace Lumen
