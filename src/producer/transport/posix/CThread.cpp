#include "transport/posix/CThread.h"

#include "transport/base/LxTrace.h"
#include "transport/posix/ThreadPriority.h"

#include <chrono>
#include <system_error>

namespace LxImp::Posix {

CThread::~CThread() {
    std::unique_lock lock(mutex_);
    if (!started_) return;
    LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Handle still open in d'tor. Will be closed now");
    const bool self = std::this_thread::get_id() == id_;
    lock.unlock();
    if (self) thread_.detach();
    else thread_.join();
}

void CThread::Proc() {
    {
        std::lock_guard lock(mutex_);
        tid_ = CurrentThreadId();
    }
    cv_.notify_all();
    const LxStatus status = Run();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Thread run failed. Status = 0x%08X.", status);
    }
    std::lock_guard lock(mutex_);
    exitCode_ = status;
    finished_ = true;
    cv_.notify_all();
}

LxStatus CThread::Start() {
    std::unique_lock lock(mutex_);
    if (started_) return LX_E_NOT_AVAILABLE;
    finished_ = false;
    tid_ = 0;
    try {
        thread_ = std::thread(&CThread::Proc, this);
    } catch (const std::system_error& e) {
        const LxStatus status = MapErrno(e.code().value());
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Error while creating thread. Error=0x%08X.",
                 status);
        return status;
    }
    started_ = true;
    id_ = thread_.get_id();
    // The kernel id is known once the thread runs; priorities need it.
    cv_.wait(lock, [this] { return tid_ != 0 || finished_; });
    return LX_OK;
}

LxStatus CThread::Join(uint32_t* exitCode, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!started_) return LX_OK;
    if (std::this_thread::get_id() == id_) return LX_E_NOT_AVAILABLE;
    auto done = [this] { return finished_; };
    if (timeoutMs == LX_INFINITE) {
        cv_.wait(lock, done);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Timeout while waiting for thread.");
        return LX_E_TIMEOUT;
    }
    std::thread t = std::move(thread_);
    started_ = false;
    if (exitCode != nullptr) *exitCode = exitCode_;
    lock.unlock();
    t.join();  // the thread has finished; this only collects it
    return LX_OK;
}

LxStatus CThread::SetPriority(int relative) {
    pid_t tid;
    {
        std::lock_guard lock(mutex_);
        tid = tid_;
    }
    const uint32_t err = SetThreadRelativePriority(tid, relative);
    if (err != 0) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Error while setting thread priority. Error=0x%08X.",
                 MapWin32Error(err));
        return MapWin32Error(err);
    }
    return LX_OK;
}

bool CThread::IsStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool CThread::IsCurrentThread() const {
    std::lock_guard lock(mutex_);
    return started_ && std::this_thread::get_id() == id_;
}

pid_t CThread::GetThreadId() const {
    std::lock_guard lock(mutex_);
    return tid_;
}

}  // namespace LxImp::Posix
