#include "transport/posix/CRetriggerableTimer.h"

#include "transport/base/LxTrace.h"
#include "transport/posix/ThreadPriority.h"

#include <chrono>

namespace LxImp::Posix {

CRetriggerableTimer::CRetriggerableTimer() = default;

CRetriggerableTimer::~CRetriggerableTimer() { StopAndWait(); }

CRetriggerableTimer::CTimerThread::~CTimerThread() = default;

LxStatus CRetriggerableTimer::CTimerThread::Run() {
    SetDebuggerThreadName("CRetriggerableTimer::CTimerThread::Run");
    owner_->Loop();
    return LX_OK;
}

void CRetriggerableTimer::Loop() {
    std::unique_lock lock(mutex_);
    while (running_) {
        const uint64_t generation = generation_;
        auto woken = [&] { return !running_ || generation_ != generation; };
        bool interrupted;
        if (period_ < 0) {
            cv_.wait(lock, woken);
            interrupted = true;
        } else {
            interrupted = cv_.wait_for(lock, std::chrono::milliseconds(period_), woken);
        }
        if (interrupted) continue;  // a retrigger starts a new full period; a stop ends
        lock.unlock();
        OnTimer();
        lock.lock();
    }
}

LxStatus CRetriggerableTimer::Start(int32_t periodMs) {
    {
        std::lock_guard lock(mutex_);
        period_ = periodMs;
    }
    LxStatus status = thread_.Start();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to creating timer thread. Status = 0x%08X",
                 status);
        return status;
    }
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    // A heartbeat that cannot run at a raised priority still runs: the refusal is traced once.
    const uint32_t err = SetThreadRelativePriority(thread_.GetThreadId(),
                                                   THREAD_PRIORITY_TIME_CRITICAL);
    if (err != 0) TracePriorityRefusedOnce("timer thread", err);
    return LX_OK;
}

LxStatus CRetriggerableTimer::Retrigger(int32_t periodMs) {
    {
        std::lock_guard lock(mutex_);
        period_ = periodMs;
        ++generation_;
    }
    cv_.notify_all();
    return LX_OK;
}

LxStatus CRetriggerableTimer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return LX_OK;
        running_ = false;
    }
    cv_.notify_all();
    return LX_OK;
}

LxStatus CRetriggerableTimer::Join() {
    if (!IsStarted()) return LX_OK;
    const LxStatus status = thread_.Join(nullptr, 1000);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Failed to join with timer thread. Status = 0x%08X",
                 status);
    }
    return status;
}

void CRetriggerableTimer::StopAndWait() {
    Stop();
    if (thread_.IsCurrentThread()) return;  // a tick ends the loop itself after returning
    thread_.Join(nullptr, LX_INFINITE);
}

bool CRetriggerableTimer::IsStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

}  // namespace LxImp::Posix
