#include "transport/posix/CAsyncCallback.h"

#include "transport/base/LxTrace.h"
#include "platform/ForkHandlers.h"
#include "platform/QuietThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace LxImp::Posix {

namespace {

// Grows up to kMaxThreads while every thread is busy, so that one slow callback does not hold
// back the notices of other devices. Its threads wait for work until the library is unloaded.
// A forked child has none of them, and its condition variables count them as waiters: the
// child's pool leaves the inherited threads and synchronisation objects untouched (joining,
// notifying or destroying them would wait for ever), takes fresh ones, and drops the work of
// the parent, which is the parent's to run.
class WorkPool {
public:
    static constexpr size_t kMaxThreads = 4;

    void BeforeFork() { m_mutex.lock(); }
    void AfterForkInParent() { m_mutex.unlock(); }
    void AfterForkInChild() {
        new (&m_mutex) std::mutex();
        new (&m_cv) std::condition_variable();
        new (&m_done) std::condition_variable();
        for (auto& t : m_threads)
            new (&t) std::thread();
        m_threads.clear();
        m_queue.clear();
        m_running.clear();
        m_idle = 0;
    }

    ~WorkPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        for (auto& t : m_threads)
            t.join();
    }

    LxStatus Queue(CAsyncCallback* item) {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return LX_E_NOT_AVAILABLE;
        m_queue.push_back(item);
        if (m_idle == 0 && m_threads.size() < kMaxThreads) {
            try {
                m_threads.push_back(rg::StartQuietThread(&WorkPool::Worker, this));
            } catch (const std::system_error& e) {
                m_queue.pop_back();
                return MapErrno(e.code().value());
            }
        }
        m_cv.notify_one();
        return LX_OK;
    }

    void Cancel(CAsyncCallback* item) {
        std::unique_lock lock(m_mutex);
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), item), m_queue.end());
        const auto self = std::this_thread::get_id();
        m_done.wait(lock, [&] {
            for (const auto& r : m_running) {
                if (r.item == item && r.thread != self) return false;
            }
            return true;
        });
    }

    unsigned ThreadCount() {
        std::lock_guard lock(m_mutex);
        return static_cast<unsigned>(m_threads.size());
    }

private:
    struct Running {
        CAsyncCallback* item;
        std::thread::id thread;
    };

    void Worker() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (m_queue.empty()) return;  // stopping and drained
            CAsyncCallback* item = m_queue.front();
            m_queue.pop_front();
            m_running.push_back({item, std::this_thread::get_id()});
            lock.unlock();
            item->Run();  // may delete item
            lock.lock();
            // A callback that forked finds none in the child: the parent's runs are not its.
            const auto run =
                std::find_if(m_running.begin(), m_running.end(), [&](const Running& r) {
                    return r.item == item && r.thread == std::this_thread::get_id();
                });
            if (run != m_running.end()) m_running.erase(run);
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_done;
    std::deque<CAsyncCallback*> m_queue;
    std::vector<Running> m_running;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

std::atomic<WorkPool*> g_pool{nullptr};

struct PoolHolder {
    WorkPool pool;
    // Without the handlers a forked child would hang joining the parent's threads: the pool then
    // starts none, and no work is queued.
    bool forkHandled = rg::InstallForkHandlers<WorkPool, g_pool>();
    PoolHolder() { g_pool = &pool; }
    ~PoolHolder() { g_pool = nullptr; }
};

PoolHolder& Holder() {
    static PoolHolder holder;
    return holder;
}

WorkPool& Pool() {
    return Holder().pool;
}

}  // namespace

CAsyncCallback::~CAsyncCallback() {
    CancelAndWait();
}

void CAsyncCallback::CancelAndWait() {
    Pool().Cancel(this);
}

LxStatus CAsyncCallback::Queue() {
    const LxStatus status = Holder().forkHandled ? Pool().Queue(this) : LX_E_NOT_AVAILABLE;
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_OS, LX_GRADE_FAILURE, "Error while queueing work item: 0x%08X.",
                 LxValue(status));
    }
    return status;
}

unsigned LxWorkPoolThreadCount() {
    return Pool().ThreadCount();
}

}  // namespace LxImp::Posix
