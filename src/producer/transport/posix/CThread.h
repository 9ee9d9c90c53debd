#pragma once
// The transport library's thread: Start runs Run() on a new thread, Join waits for it with a
// time-out. A thread is always joined, never left behind: an owner whose Run() uses members of
// a derived class joins in its own destructor, and the destructor here joins as a last resort.
// Run() must not destroy its own CThread.

#include "transport/base/LxStatus.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace LxImp::Posix {

constexpr uint32_t LX_INFINITE = 0xFFFFFFFFu;

class CThread {
public:
    CThread() = default;
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    virtual LxStatus Run() = 0;

    // LX_E_NOT_AVAILABLE when a thread already runs.
    LxStatus Start();
    // Waits up to timeoutMs (LX_INFINITE: no limit). LX_E_TIMEOUT keeps the thread; joining
    // from the thread itself is LX_E_NOT_AVAILABLE.
    LxStatus Join(LxStatus* exitCode, uint32_t timeoutMs);
    // A Windows relative priority (ThreadPriority.h); answers a mapped status.
    LxStatus SetPriority(int relative);
    bool IsStarted() const;
    bool IsCurrentThread() const;
    pid_t GetThreadId() const;

private:
    void Proc();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    std::thread::id m_id;
    bool m_started = false;
    bool m_finished = false;
    pid_t m_tid = 0;
    LxStatus m_exitCode = LX_OK;
};

}  // namespace LxImp::Posix
