/*
 * Counts initialise and terminate calls and switches logging at the edges of that count. The first
 * LumenInitialize enables the logger table, and further ones only raise the count. The
 * LumenTerminate that reaches zero clears the active option, logs a last message and, if asked,
 * shuts logging down. A mutex guards the count and the logging flag, while the option bits are
 * atomic and are read without it.
 */
#include "minimalsdk/Runtime.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "GenICam/CLog.h"
#include "minimalsdk/DebugOutput.h"
#include "minimalsdk/Loggers.h"

namespace Lumen {
namespace {

struct RuntimeState {
    std::mutex mutex;  // guards count and loggingStarted
    int count = 0;
    bool loggingStarted = false;
    std::atomic<std::uint32_t> options{0};

    ~RuntimeState() {
        if (count != 0)
            debugOutput(
                "Lumen library initialization reference count is not zero, a call to "
                "LumenTerminate() is missing.");
    }
};

RuntimeState& state() {
    static RuntimeState s;
    return s;
}

// Created before main, so that its exit check runs after everything that may still terminate.
[[maybe_unused]] const RuntimeState& g_createEarly = state();

}  // namespace

void LumenInitialize() {
    RuntimeState& s = state();
    try {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The count rises before the steps below that may throw, so a start that fails there still
        // needs its matching LumenTerminate.
        if (++s.count != 1) return;
        if (!s.loggingStarted && !testRuntimeOptions(kOptionKeepGenICamLogging)) {
            GenICam::CLog::Initialize();
            s.loggingStarted = true;
        }
        enableLoggers(true);
    } catch (...) {
        logMessage(baseLoggerIndex(), 512, "Exception during initialisation in LumenInitailize()!");
    }
}

void LumenTerminate(bool shutDownLogging) {
    RuntimeState& s = state();
    try {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.count == 0) {
            lock.unlock();
            logMessage(baseLoggerIndex(), 32,
                       "LumenTerminate called after lumen has already terminated");
            return;
        }
        if (--s.count != 0) return;
        clearRuntimeOptions(kOptionActive);
        // Has to come before enableLoggers(false), after which logMessage writes nothing.
        logMessage(baseLoggerIndex(), 64, "Terminated Lumen. processID = %u; threadID = %u",
                   static_cast<unsigned>(::getpid()), static_cast<unsigned>(::gettid()));
        if (shutDownLogging && !testRuntimeOptions(kOptionKeepGenICamLogging)) {
            // The table drops its cached categories before GenICam logging shuts down, so no
            // cached pointer is used afterwards.
            enableLoggers(false);
            GenICam::CLog::ShutDown();
            // Lets the next first LumenInitialize start GenICam logging again. Without a shutdown
            // the flag stays set and that step is skipped.
            s.loggingStarted = false;
        }
    } catch (...) {
        // Terminating never fails its caller.
    }
}

int lumenInitCount() {
    RuntimeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.count;
}

void setRuntimeOptions(std::uint32_t bits) {
    state().options.fetch_or(bits);
}
void clearRuntimeOptions(std::uint32_t bits) {
    state().options.fetch_and(~bits);
}
std::uint32_t runtimeOptions() {
    return state().options.load();
}
bool testRuntimeOptions(std::uint32_t bits) {
    // With options at 0x1, testing 0x3 gives false because one bit is missing; testing 0 gives
    // true.
    return (state().options.load() & bits) == bits;
}

void runtimeVersion(unsigned* major, unsigned* minor, unsigned* subminor, unsigned* build) {
    if (major) *major = 5;
    if (minor) *minor = 0;
    if (subminor) *subminor = 11;
    if (build) *build = 4711;
}

const char* runtimeVersionText() {
    return "5.0.11.4711";
}

}  // namespace Lumen
