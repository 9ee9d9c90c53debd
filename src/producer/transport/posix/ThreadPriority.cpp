/*
 * Maps Windows-style thread priorities onto Linux nice values and the SCHED_FIFO class, and keeps
 * thread names. Relative priorities go through kNiceTable; absolute ones from 0 to 31 use that
 * table below 16 and real-time scheduling from 16 up. CTimeCriticalScope raises the calling thread
 * for the length of a block by setting nice directly, and a refusal there is traced once while the
 * work goes on.
 */
#include "transport/posix/ThreadPriority.h"

#include "transport/base/LxStatus.h"
#include "transport/base/LxTrace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace LxImp::Posix {

namespace {

struct NiceEntry {
    int relative;
    int nice;
};
// The order from lowest to highest priority matters: GetThreadRelativePriority keeps the last
// entry that still fits.
constexpr NiceEntry kNiceTable[] = {
    {THREAD_PRIORITY_IDLE, 19},           {THREAD_PRIORITY_LOWEST, 10},
    {THREAD_PRIORITY_BELOW_NORMAL, 5},    {THREAD_PRIORITY_NORMAL, 0},
    {THREAD_PRIORITY_ABOVE_NORMAL, -5},   {THREAD_PRIORITY_HIGHEST, -10},
    {THREAD_PRIORITY_TIME_CRITICAL, -20},
};
// Absolute priority of a thread at relative 0; an absolute 9 therefore becomes relative 1.
constexpr int kNormalBasePriority = 8;

// Plain characters, not a string: a thread-local object with a destructor pins the library in
// memory until the thread ends, and the pool's threads end only when the library is unloaded.
thread_local char t_threadName[128];

// -1 is also a valid nice value, so errno is cleared first and tells the two cases apart. Callers
// read errno right after a failure.
int ReadNice(pid_t tid, bool* ok) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    *ok = !(nice == -1 && errno != 0);
    return nice;
}

LxWin32Error SetNice(pid_t tid, int nice) {
    // On Linux, nice belongs to the single thread, so passing a thread id leaves the other threads
    // of the process alone.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return ErrnoToWin32(errno);
    return LxWin32Error(0);
}

}  // namespace

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

LxWin32Error SetThreadRelativePriority(pid_t tid, int relative) {
    for (const auto& e : kNiceTable) {
        if (e.relative == relative) return SetNice(tid, e.nice);
    }
    return LxWin32::kInvalidParameter;
}

LxWin32Error GetThreadRelativePriority(pid_t tid, int* relative) {
    bool ok;
    const int nice = ReadNice(tid, &ok);
    if (!ok) return ErrnoToWin32(errno);
    // The nearest table entry at or above the nice value's priority.
    int best = THREAD_PRIORITY_IDLE;
    // Nice values between two entries fall to the lower priority: 3 is within 19, 10 and 5 but not
    // 0, so it reads as THREAD_PRIORITY_BELOW_NORMAL.
    for (const auto& e : kNiceTable) {
        if (nice <= e.nice) best = e.relative;
    }
    *relative = best;
    return LxWin32Error(0);
}

void GetAbsolutePriorityRange(int* minimum, int* maximum) {
    *minimum = 15;
    rlimit rl{};
    // Priority 31 needs real-time level 31 - 15 = 16, so the limit must allow at least that unless
    // the effective user is root.
    const bool realtime =
        geteuid() == 0 || (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur >= 16);
    *maximum = realtime ? 31 : 15;
}

LxWin32Error SetAbsoluteThreadPriority(pid_t tid, int priority) {
    if (priority < 0 || priority > 31) return LxWin32::kInvalidParameter;
    if (priority >= 16) {
        sched_param p{};
        // Absolute 16 to 31 become SCHED_FIFO levels 1 to 16; GetAbsoluteThreadPriority adds the
        // 15 back.
        p.sched_priority = priority - 15;
        if (sched_setscheduler(tid, SCHED_FIFO, &p) != 0) return ErrnoToWin32(errno);
        return LxWin32Error(0);
    }
    // Leave a real-time class first, then set the time-sharing priority.
    if (sched_getscheduler(tid) == SCHED_FIFO) {
        // SCHED_OTHER accepts only a static priority of 0, which the zeroed struct supplies.
        sched_param p{};
        if (sched_setscheduler(tid, SCHED_OTHER, &p) != 0) return ErrnoToWin32(errno);
    }
    if (priority <= 1) return SetThreadRelativePriority(tid, THREAD_PRIORITY_IDLE);
    if (priority == 15) return SetThreadRelativePriority(tid, THREAD_PRIORITY_TIME_CRITICAL);
    // A difference that kNiceTable does not list comes back as kInvalidParameter.
    return SetThreadRelativePriority(tid, priority - kNormalBasePriority);
}

LxWin32Error GetAbsoluteThreadPriority(pid_t tid, int* priority) {
    const int policy = sched_getscheduler(tid);
    if (policy < 0) return ErrnoToWin32(errno);
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        sched_param p{};
        if (sched_getparam(tid, &p) != 0) return ErrnoToWin32(errno);
        *priority = 15 + p.sched_priority;
        return LxWin32Error(0);
    }
    int relative = 0;
    const LxWin32Error err = GetThreadRelativePriority(tid, &relative);
    if (err != 0) return err;
    if (relative == THREAD_PRIORITY_IDLE)
        *priority = 1;
    else if (relative == THREAD_PRIORITY_TIME_CRITICAL)
        *priority = 15;
    else
        *priority = kNormalBasePriority + relative;
    return LxWin32Error(0);
}

void SetDebuggerThreadName(const char* name) {
    std::snprintf(t_threadName, sizeof t_threadName, "%s", name);
    // Linux allows 15 characters plus NUL and rejects longer names, so the system gets a cut copy
    // while t_threadName holds up to 127.
    char shortName[16];
    std::strncpy(shortName, name, 15);
    shortName[15] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

// Empty until the calling thread has set its name; the pointer is valid only while that thread
// lives.
const char* CurrentThreadName() {
    return t_threadName;
}

void TracePriorityRefusedOnce(const char* what, LxWin32Error error) {
    // One flag serves all callers, so after the first refusal later ones stay silent, even with a
    // different what.
    static std::atomic<bool> traced{false};
    if (!traced.exchange(true)) {
        // Expected for a normal user without RLIMIT_RTPRIO / RLIMIT_NICE: not a failure.
        LX_TRACE(LX_TRACE_OS, LX_GRADE_INFO,
                 "%s: raising the thread priority was refused (error %u); running at the "
                 "normal priority.",
                 what, error.value);
    }
}

CTimeCriticalScope::CTimeCriticalScope() : m_tid(CurrentThreadId()) {
    bool ok;
    m_previousNice = ReadNice(m_tid, &ok);
    if (!ok) {
        TracePriorityRefusedOnce("GVCP transaction", ErrnoToWin32(errno));
        return;
    }
    // In nested scopes the inner one stops here, leaving the restore to the outer.
    if (m_previousNice <= -20) return;  // already time-critical
    const LxWin32Error err = SetNice(m_tid, -20);
    if (err != 0) {
        TracePriorityRefusedOnce("GVCP transaction", err);
        return;
    }
    m_raised = true;
}

CTimeCriticalScope::~CTimeCriticalScope() {
    if (!m_raised) return;
    // Uses the stored thread id, so the raised thread is restored even if another thread destroys
    // the object.
    const LxWin32Error err = SetNice(m_tid, m_previousNice);
    if (err != 0) TracePriorityRefusedOnce("GVCP transaction", err);
}

}  // namespace LxImp::Posix
