/*
 * Wraps std::thread with a timed join, an exit status and access to the kernel thread id. Start
 * launches Proc and returns once Proc has published the id; Proc then calls Run and records its
 * status and the finished flag. Join waits for that flag, since std::thread has no join with a
 * time limit, and then collects the thread. One mutex guards all this state.
 */
#include "transport/posix/CThread.h"

#include "transport/base/LxTrace.h"
#include "platform/QuietThread.h"
#include "transport/posix/ThreadPriority.h"

#include <chrono>
#include <system_error>

namespace LxImp::Posix {

CThread::~CThread() {
    std::unique_lock lock(m_mutex);
    if (!m_started) return;
    LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Handle still open in d'tor. Will be closed now");
    const bool self = std::this_thread::get_id() == m_id;
    // Proc needs the mutex to record its end, so joining with it held would deadlock.
    lock.unlock();
    if (self)
        m_thread.detach();
    else
        m_thread.join();
}

void CThread::Proc() {
    {
        // Start holds the mutex until it waits for the id, so m_started and m_id are set before
        // Run begins.
        std::lock_guard lock(m_mutex);
        m_tid = CurrentThreadId();
    }
    m_cv.notify_all();
    const LxStatus status = Run();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Thread run failed. Status = 0x%08X.",
                 LxValue(status));
    }
    std::lock_guard lock(m_mutex);
    m_exitCode = status;
    m_finished = true;
    m_cv.notify_all();
}

LxStatus CThread::Start() {
    std::unique_lock lock(m_mutex);
    if (m_started) return LX_E_NOT_AVAILABLE;
    // Clears what an earlier run left behind, as a joined object may be started again.
    m_finished = false;
    m_tid = 0;
    try {
        m_thread = rg::StartQuietThread(&CThread::Proc, this);
    } catch (const std::system_error& e) {
        const LxStatus status = MapErrno(e.code().value());
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Error while creating thread. Error=0x%08X.",
                 LxValue(status));
        return status;
    }
    m_started = true;
    m_id = m_thread.get_id();
    // The kernel id is known once the thread runs; priorities need it.
    m_cv.wait(lock, [this] { return m_tid != 0 || m_finished; });
    return LX_OK;
}

LxStatus CThread::Join(LxStatus* exitCode, uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!m_started) return LX_OK;
    if (std::this_thread::get_id() == m_id) return LX_E_NOT_AVAILABLE;
    auto done = [this] { return m_finished; };
    // Taken as a number, LX_INFINITE would be a limit of about 49.7 days, so it gets its own wait.
    if (timeoutMs == LX_INFINITE) {
        m_cv.wait(lock, done);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Timeout while waiting for thread.");
        return LX_E_TIMEOUT;
    }
    std::thread t = std::move(m_thread);
    // From here a further Join returns LX_OK at once and leaves its exitCode untouched, and Start
    // is allowed again.
    m_started = false;
    if (exitCode != nullptr) *exitCode = m_exitCode;
    lock.unlock();
    t.join();  // the thread has finished; this only collects it
    return LX_OK;
}

LxStatus CThread::SetPriority(int relative) {
    pid_t tid;
    {
        std::lock_guard lock(m_mutex);
        tid = m_tid;
    }
    const LxWin32Error err = SetThreadRelativePriority(tid, relative);
    if (err != 0) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE,
                 "Error while setting thread priority. Error=0x%08X.", LxValue(MapWin32Error(err)));
        return MapWin32Error(err);
    }
    return LX_OK;
}

bool CThread::IsStarted() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool CThread::IsCurrentThread() const {
    std::lock_guard lock(m_mutex);
    // m_id outlives the join and the system may reuse thread ids, so m_started is checked too.
    return m_started && std::this_thread::get_id() == m_id;
}

pid_t CThread::GetThreadId() const {
    std::lock_guard lock(m_mutex);
    return m_tid;
}

}  // namespace LxImp::Posix
