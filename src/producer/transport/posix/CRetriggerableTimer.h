#pragma once
// A periodic timer on its own thread: OnTimer runs once per period; Retrigger restarts the full
// period (a timer retriggered more often than its period never fires); Stop ends it for good
// and may be called from OnTimer. OnTimer never runs concurrently with itself.
//
// The destructor waits for a running tick to end, however long it takes: a tick may run a
// whole control-channel command with all its attempts, and freeing the timer under it would
// let it run on freed memory. Derived classes call StopAndWait() in their own destructor, so
// that no tick reaches an object whose derived part is gone.

#include "transport/posix/CThread.h"
#include "transport/base/LxStatus.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace LxImp::Posix {

class CRetriggerableTimer {
public:
    CRetriggerableTimer();
    virtual ~CRetriggerableTimer();
    CRetriggerableTimer(const CRetriggerableTimer&) = delete;
    CRetriggerableTimer& operator=(const CRetriggerableTimer&) = delete;

    virtual void OnTimer() = 0;

    LxStatus Start(int32_t periodMs);
    LxStatus Retrigger(int32_t periodMs);
    LxStatus Stop();
    // Waits up to 1000 ms for the timer thread (after Stop).
    LxStatus Join();
    bool IsStarted() const;

    class CTimerThread : public CThread {
    public:
        explicit CTimerThread(CRetriggerableTimer* owner) : m_owner(owner) {}
        ~CTimerThread() override;
        LxStatus Run() override;

    private:
        CRetriggerableTimer* m_owner;
    };

protected:
    // Stop, then wait for the thread without a time limit (not when called from a tick).
    void StopAndWait();

private:
    void Loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_running = true;
    int32_t m_period = -1;
    uint64_t m_generation = 0;
    bool m_started = false;
    CTimerThread m_thread{this};
};

}  // namespace LxImp::Posix
