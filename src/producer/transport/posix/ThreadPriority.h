#pragma once
// Thread priorities and names. Priorities are given on the Windows scale (relative -15..15,
// absolute 1..31), the scale callers and stored settings speak, and map onto Linux: relative
// priorities become nice values of the thread, absolute priorities 16-31 the real-time
// SCHED_FIFO class (1-16).
// Raising a priority is best effort: a refusal (no CAP_SYS_NICE) is traced once per process
// and never fails a transaction or a timer. The functions answer a Win32 error number, 0 on
// success.

#include <cstdint>
#include <sys/types.h>

#include "transport/base/LxStatus.h"

namespace LxImp::Posix {

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

pid_t CurrentThreadId();

LxWin32Error SetThreadRelativePriority(pid_t tid, int relative);
LxWin32Error GetThreadRelativePriority(pid_t tid, int* relative);

// The absolute priorities this process may give a thread: 15-31 when real-time scheduling is
// allowed, else 15-15.
void GetAbsolutePriorityRange(int* minimum, int* maximum);
// The GVSP receive thread's absolute priority within that range: 70 % into it.
inline int ReceiveThreadPriority(int minimum, int maximum) {
    return minimum + (maximum - minimum) * 70 / 100;
}
// 32 or more: 87. 16-31: SCHED_FIFO (priority - 15); a refusal leaves the thread as it was.
LxWin32Error SetAbsoluteThreadPriority(pid_t tid, int priority);
LxWin32Error GetAbsoluteThreadPriority(pid_t tid, int* priority);

// Names the calling thread for debuggers (the kernel keeps 15 characters) and remembers the
// name (up to 127 characters) for the trace.
void SetDebuggerThreadName(const char* name);
const char* CurrentThreadName();

// Traces a refused priority raise, once per process.
void TracePriorityRefusedOnce(const char* what, LxWin32Error error);

// Runs the calling thread at time-critical priority for the life of the scope and restores
// the previous priority afterwards. Already time-critical: nothing is changed or restored.
class CTimeCriticalScope {
public:
    CTimeCriticalScope();
    ~CTimeCriticalScope();
    CTimeCriticalScope(const CTimeCriticalScope&) = delete;
    CTimeCriticalScope& operator=(const CTimeCriticalScope&) = delete;
    bool Raised() const { return m_raised; }

private:
    pid_t m_tid;
    int m_previousNice = 0;
    bool m_raised = false;
};

}  // namespace LxImp::Posix
