#pragma once
// A manual-reset event: set until reset, waited for without a time limit.
#include <condition_variable>
#include <mutex>

namespace GenTLConsumerHelper {

class ManualResetEvent {
public:
    void Set() {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_set = false;
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

}  // namespace GenTLConsumerHelper
