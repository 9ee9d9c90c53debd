#include "platform/BufferPageHold.h"

#include "platform/ForkHandlers.h"
#include "platform/QuietThread.h"
#include "platform/ReceiveMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>

namespace rg {

uint32_t BufferPageHold::HoldMs() {
    const char* v = std::getenv(kHoldVariable);
    if (v == nullptr || *v == 0 || *v == '-') return kHoldDefaultMs;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (*end != 0) return kHoldDefaultMs;
    return n > kHoldMaxMs ? kHoldMaxMs : static_cast<uint32_t>(n);
}

namespace {

// Constant-initialised and never destroyed: readable by every static destructor and fork
// handler.
std::atomic<bool> g_instanceGone{false};
std::atomic<BufferPageHold*> g_instance{nullptr};
// Set when the fork handlers could not be installed: nothing is held then (see the header).
std::atomic<bool> g_forkUnhandled{false};

// The one hold; its memory is unmapped when it is destroyed, after the flag tells every later
// free to unmap at once.
struct InstanceHolder {
    BufferPageHold hold;
    InstanceHolder() {
        g_instance = &hold;
        g_forkUnhandled = !InstallForkHandlers<BufferPageHold, g_instance>();
    }
    ~InstanceHolder() {
        g_instanceGone = true;
        g_instance = nullptr;
    }
};

}  // namespace

BufferPageHold& BufferPageHold::Instance() {
    static InstanceHolder holder;
    return holder.hold;
}

bool BufferPageHold::InstanceAlive() {
    return !g_instanceGone.load();
}

void BufferPageHold::BeforeFork() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The timer unmaps outside the lock: the child must find each mapping held or gone.
    m_changed.wait(lock, [this] { return m_leaving == 0; });
    lock.release();  // unlocked by the handler after the fork
}

void BufferPageHold::AfterForkInParent() {
    m_mutex.unlock();
}

void BufferPageHold::AfterForkInChild() {
    // The child's only thread. The inherited mutex (locked before the fork), condition
    // variable (which may count the parent's timer as a waiter) and timer thread object are
    // left as they are, never destroyed, notified or joined: fresh ones take their places.
    new (&m_mutex) std::mutex();
    new (&m_changed) std::condition_variable();
    new (&m_timer) std::thread();
    m_timerRunning = false;
    ++m_generation;
    // The parent gives its memory back on its own; the child's copies leave now, as no timer
    // of the child would give them back later. The range of a mapping the child did not get
    // may hold another of its mappings by now: it is left alone.
    for (const Held& h : m_held)
        if (h.inChild) (void)::munmap(h.memory, h.size);
    m_held.clear();
}

BufferPageHold::~BufferPageHold() {
    ReleaseAll();
}

void BufferPageHold::Unmap(const std::vector<Held>& held) {
    for (const Held& h : held)
        (void)::munmap(h.memory, h.size);
}

void* BufferPageHold::Take(std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        if (it->size != size) continue;
        void* memory = it->memory;
        m_held.erase(std::next(it).base());
        return memory;
    }
    return nullptr;
}

void BufferPageHold::Keep(void* memory, std::size_t size) {
    const uint32_t holdMs = g_forkUnhandled.load() ? 0 : HoldMs();
    if (holdMs == 0) {
        Unmap({{memory, size, {}, true}});
        return;
    }
    const bool inChild = !KeepFromForkedChildren(memory, size);
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.push_back({memory, size,
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs),
                          inChild});
        if (!m_timerRunning) {
            // A timer that ended when the hold last emptied is joined outside the lock.
            finished = std::move(m_timer);
            try {
                const uint64_t generation = m_generation;
                m_timer = StartQuietThread([this, generation] { Run(generation); });
                m_timerRunning = true;
            } catch (const std::exception&) {
                // No thread, no hold: nothing would give the memory back later.
                m_held.pop_back();
                Unmap({{memory, size, {}, inChild}});
            }
        }
    }
    if (finished.joinable()) finished.join();
    m_changed.notify_all();
}

void BufferPageHold::Run(uint64_t generation) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A ReleaseAll ends this timer: a Keep after it starts another, of the next generation.
    while (generation == m_generation && !m_held.empty()) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Held> due;
        auto earliest = std::chrono::steady_clock::time_point::max();
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (it->until <= now) {
                due.push_back(*it);
                it = m_held.erase(it);
            } else {
                earliest = std::min(earliest, it->until);
                ++it;
            }
        }
        if (!due.empty()) {
            std::size_t bytes = 0;
            for (const Held& h : due)
                bytes += h.size;
            // Still held until it has left the process.
            m_leaving += bytes;
            lock.unlock();
            Unmap(due);
            lock.lock();
            LeftLocked(bytes);
            continue;
        }
        m_changed.wait_until(lock, earliest);
    }
    if (generation == m_generation) m_timerRunning = false;
}

void BufferPageHold::ReleaseAll() {
    std::vector<Held> held;
    std::thread timer;
    std::size_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_held);
        for (const Held& h : held)
            bytes += h.size;
        m_leaving += bytes;
        ++m_generation;
        m_timerRunning = false;
        timer = std::move(m_timer);
    }
    m_changed.notify_all();
    if (timer.joinable()) timer.join();
    Unmap(held);
    std::lock_guard<std::mutex> lock(m_mutex);
    LeftLocked(bytes);
}

void BufferPageHold::LeftLocked(std::size_t bytes) {
    m_leaving -= bytes;
    // A fork waits until nothing is being unmapped.
    if (m_leaving == 0) m_changed.notify_all();
}

std::size_t BufferPageHold::HeldBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t bytes = m_leaving;
    for (const Held& h : m_held)
        bytes += h.size;
    return bytes;
}

}  // namespace rg
