/*
 * Runs a callback periodically on a dedicated thread that sleeps on a condition variable. Start
 * stores the period and launches the thread, which stays in Loop until the running flag is
 * cleared. Retrigger and Stop only change state under the mutex and wake the loop, which then
 * decides what to do. The running flag is never set again, so a stopped timer cannot be restarted.
 */
#include "transport/posix/CRetriggerableTimer.h"

#include "transport/base/LxTrace.h"
#include "transport/posix/ThreadPriority.h"

#include <chrono>

namespace LxImp::Posix {

CRetriggerableTimer::CRetriggerableTimer() = default;

CRetriggerableTimer::~CRetriggerableTimer() {
    StopAndWait();
}

CRetriggerableTimer::CTimerThread::~CTimerThread() = default;

LxStatus CRetriggerableTimer::CTimerThread::Run() {
    SetDebuggerThreadName("CRetriggerableTimer::CTimerThread::Run");
    m_owner->Loop();
    return LX_OK;
}

void CRetriggerableTimer::Loop() {
    std::unique_lock lock(m_mutex);
    while (m_running) {
        // Taken under the lock before each wait, so a Retrigger made while OnTimer ran is already
        // included and its period is the one used below.
        const uint64_t generation = m_generation;
        auto woken = [&] { return !m_running || m_generation != generation; };
        bool interrupted;
        // A negative period, the initial value, means no ticks until a Retrigger or Stop.
        if (m_period < 0) {
            m_cv.wait(lock, woken);
            interrupted = true;
        } else {
            // False means the whole period passed undisturbed. With a period of 1000, a
            // Retrigger(1000) after 700 ms moves the tick to 1700 ms. The next period starts only
            // after OnTimer returns, so its run time adds to the interval.
            interrupted = m_cv.wait_for(lock, std::chrono::milliseconds(m_period), woken);
        }
        if (interrupted) continue;  // a retrigger starts a new full period; a stop ends
        // OnTimer runs unlocked because it may call Stop or Retrigger, which take this mutex.
        lock.unlock();
        OnTimer();
        lock.lock();
    }
}

LxStatus CRetriggerableTimer::Start(int32_t periodMs) {
    {
        std::lock_guard lock(m_mutex);
        m_period = periodMs;
    }
    LxStatus status = m_thread.Start();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to creating timer thread. Status = 0x%08X",
                 LxValue(status));
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
    }
    // A heartbeat that cannot run at a raised priority still runs: the refusal is traced once.
    const LxWin32Error err =
        SetThreadRelativePriority(m_thread.GetThreadId(), THREAD_PRIORITY_TIME_CRITICAL);
    if (err != 0) TracePriorityRefusedOnce("timer thread", err);
    return LX_OK;
}

LxStatus CRetriggerableTimer::Retrigger(int32_t periodMs) {
    {
        std::lock_guard lock(m_mutex);
        m_period = periodMs;
        // The loop notices a retrigger by this count, even when the period is unchanged.
        ++m_generation;
    }
    m_cv.notify_all();
    return LX_OK;
}

LxStatus CRetriggerableTimer::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return LX_OK;
        m_running = false;
    }
    m_cv.notify_all();
    return LX_OK;
}

LxStatus CRetriggerableTimer::Join() {
    if (!IsStarted()) return LX_OK;
    const LxStatus status = m_thread.Join(nullptr, 1000);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to join with timer thread. Status = 0x%08X",
                 LxValue(status));
    }
    return status;
}

void CRetriggerableTimer::StopAndWait() {
    (void)Stop();                            // Stop cannot fail: it only clears the running flag
    if (m_thread.IsCurrentThread()) return;  // a tick ends the loop itself after returning
    // For a thread never started or already joined this returns LX_OK at once, so an unused timer
    // can be destroyed without blocking.
    const LxStatus status = m_thread.Join(nullptr, LX_INFINITE);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to join with timer thread. Status = 0x%08X",
                 LxValue(status));
    }
}

bool CRetriggerableTimer::IsStarted() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

}  // namespace LxImp::Posix
