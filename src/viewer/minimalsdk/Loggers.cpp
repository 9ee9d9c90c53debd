/*
 * Maps logger names to indexes and writes messages through the GenICam category behind an index.
 * loggerIndex registers a name once, and logMessage takes the index, fetches the category again if
 * it was dropped, and writes. The state they share sits in one table behind a mutex, and
 * enableLoggers(true) has to come before either of them does anything.
 */
#include "minimalsdk/Loggers.h"

#include <strings.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "GenICam/CLog.h"

namespace Lumen {
namespace {

struct Entry {
    const char* name = nullptr;  // points into the pool
    GenICam::CLogCategory* category = nullptr;
};

struct Table {
    std::mutex mutex;  // guards entries, pool and enabled
    std::array<Entry, kMaxLoggers> entries{};
    // A fixed array that is not reallocated, so the name pointers in the entries stay valid.
    std::array<char, kLoggerNamePool> pool{};
    std::size_t poolUsed = 0;
    bool enabled = false;
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

int logPriorityOfLevel(int level) {
    switch (level) {
        case 16:
            return GenICam::LogPriorityDebug;
        case 32:
            return GenICam::LogPriorityInfo;
        case 64:
            return GenICam::LogPriorityNotice;
        case 128:
            return GenICam::LogPriorityWarn;
        case 256:
            return GenICam::LogPriorityError;
        case 512:
            return GenICam::LogPriorityCrit;
        default:
            return GenICam::LogPriorityNotSet;
    }
}

int loggerIndex(const char* name) {
    if (!name || !*name) return -1;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.enabled) return -1;
    int freeSlot = -1;
    for (int i = 0; i < kMaxLoggers; ++i) {
        const Entry& e = t.entries[static_cast<std::size_t>(i)];
        if (!e.name) {
            if (freeSlot < 0) freeSlot = i;
        } else if (strcasecmp(e.name, name) == 0) {
            return i;
        }
    }
    if (freeSlot < 0) return -1;
    const std::size_t len = std::strlen(name) + 1;
    // poolUsed never exceeds the pool size, so the subtraction cannot wrap. len counts the
    // terminating zero: a name of 10 characters takes 11 bytes.
    if (len > t.pool.size() - t.poolUsed) return -1;
    char* copy = t.pool.data() + t.poolUsed;
    std::memcpy(copy, name, len);
    t.poolUsed += len;
    Entry& e = t.entries[static_cast<std::size_t>(freeSlot)];
    // The name is stored before the category is requested, so if GetLogger throws, the entry
    // remains registered and logMessage can fetch the category later.
    e.name = copy;
    e.category = GenICam::CLog::GetLogger(copy);
    return freeSlot;
}

void enableLoggers(bool enable) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.enabled = enable;
    // Entries keep their names, so indexes held by callers work again after logging is re-enabled.
    if (!enable)
        for (Entry& e : t.entries)
            e.category = nullptr;
}

bool loggersEnabled() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.enabled;
}

bool logMessage(int index, int level, const char* format, ...) {
    if (index < 0 || index >= kMaxLoggers || !format) return false;
    GenICam::CLogCategory* category = nullptr;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        Entry& e = t.entries[static_cast<std::size_t>(index)];
        if (!t.enabled || !e.name) return false;
        if (!e.category) {
            try {
                e.category = GenICam::CLog::GetLogger(e.name);
            } catch (...) {
                return false;
            }
            if (!e.category) return false;
        }
        category = e.category;
    }
    // The table's lock is not held while the message is formatted and written.
    va_list ap;
    va_start(ap, format);
    // vsnprintf consumes its argument list, so the measuring pass runs on a copy and the writing
    // pass on the original.
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), format, ap);
    va_end(ap);
    // The finished text is passed as an argument, so a percent sign in it is not read as a format
    // again.
    category->log(logPriorityOfLevel(level), "%s", text.data());
    return true;
}

int baseLoggerIndex() {
    // Not cached: the name registers only while logging is enabled.
    return loggerIndex("lumen.base");
}

}  // namespace Lumen
