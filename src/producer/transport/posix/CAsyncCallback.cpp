#include "transport/posix/CAsyncCallback.h"

#include "transport/base/LxTrace.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace LxImp::Posix {

namespace {

// Grows up to kMaxThreads while every thread is busy, so that one slow callback does not hold
// back the notices of other devices.
class WorkPool {
public:
    static constexpr size_t kMaxThreads = 4;

    ~WorkPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }

    LxStatus Queue(CAsyncCallback* item) {
        std::lock_guard lock(mutex_);
        if (stopping_) return LX_E_NOT_AVAILABLE;
        queue_.push_back(item);
        if (idle_ == 0 && threads_.size() < kMaxThreads) {
            try {
                threads_.emplace_back(&WorkPool::Worker, this);
            } catch (const std::system_error& e) {
                queue_.pop_back();
                return MapErrno(e.code().value());
            }
        }
        cv_.notify_one();
        return LX_OK;
    }

    void Cancel(CAsyncCallback* item) {
        std::unique_lock lock(mutex_);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), item), queue_.end());
        const auto self = std::this_thread::get_id();
        done_.wait(lock, [&] {
            for (const auto& r : running_) {
                if (r.item == item && r.thread != self) return false;
            }
            return true;
        });
    }

    unsigned ThreadCount() {
        std::lock_guard lock(mutex_);
        return static_cast<unsigned>(threads_.size());
    }

private:
    struct Running {
        CAsyncCallback* item;
        std::thread::id thread;
    };

    void Worker() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping and drained
            CAsyncCallback* item = queue_.front();
            queue_.pop_front();
            running_.push_back({item, std::this_thread::get_id()});
            lock.unlock();
            item->Run();  // may delete item
            lock.lock();
            running_.erase(std::find_if(running_.begin(), running_.end(), [&](const Running& r) {
                return r.item == item && r.thread == std::this_thread::get_id();
            }));
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable done_;
    std::deque<CAsyncCallback*> queue_;
    std::vector<Running> running_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

WorkPool& Pool() {
    static WorkPool pool;
    return pool;
}

}  // namespace

CAsyncCallback::~CAsyncCallback() { CancelAndWait(); }

void CAsyncCallback::CancelAndWait() { Pool().Cancel(this); }

LxStatus CAsyncCallback::Queue() {
    const LxStatus status = Pool().Queue(this);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Error while queueing work item: 0x%08X.", status);
    }
    return status;
}

unsigned LxWorkPoolThreadCount() { return Pool().ThreadCount(); }

}  // namespace LxImp::Posix
