#include "gentl/events/CDefaultEvent.h"

#include "gentl/core/CHandleRegistry.h"
#include "gentl/core/Trace.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace rg::gentl {

namespace {
// Kills owed to waiters after Close: large enough that every later wait aborts.
constexpr int32_t kClosedKills = 0x3FFFFFFF;
constexpr uint64_t kInfiniteWait = 0xFFFFFFFF;
}  // namespace

CDefaultEvent::~CDefaultEvent() = default;

bool CDefaultEvent::EnterInUse(bool infinite, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(m_inUseLock);
    auto free = [this] { return !m_inUse; };
    if (infinite)
        m_inUseFree.wait(lk, free);
    else if (!m_inUseFree.wait_until(lk, deadline, free))
        return false;
    m_inUse = true;
    return true;
}

void CDefaultEvent::LeaveInUse() {
    {
        std::lock_guard<std::mutex> lk(m_inUseLock);
        m_inUse = false;
    }
    m_inUseFree.notify_one();
}

bool CDefaultEvent::IsInitialised() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_initialised;
}

GC_ERROR CDefaultEvent::Init(const std::vector<rg::ManualResetEventPtr>& handles) {
    std::lock_guard<std::mutex> g(m_stateLock);
    if (!handles.empty()) {
        m_handles.clear();
        m_handles.push_back(std::make_shared<rg::ManualResetEvent>(false));
        {
            std::lock_guard<std::mutex> k(m_killLock);
            m_pendingKills = 0;
        }
        for (const auto& h : handles)
            m_handles.push_back(h);
    }
    m_initialised = true;
    return GC_ERR_SUCCESS;
}

void CDefaultEvent::SetHandle(EVENT_HANDLE handle) {
    m_handle.store(handle);
}

GC_ERROR CDefaultEvent::Kill() {
    rg::ManualResetEventPtr kill;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        if (!m_initialised) return GC_ERR_NOT_INITIALIZED;
        if (m_handles.empty()) return GC_ERR_NOT_IMPLEMENTED;
        kill = m_handles[0];
    }
    std::lock_guard<std::mutex> k(m_killLock);
    ++m_pendingKills;
    kill->Set();
    return GC_ERR_SUCCESS;
}

GC_ERROR CDefaultEvent::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    const bool infinite = iTimeout >= kInfiniteWait;
    {
        // One look at both under the lock: a close between two looks would leave an event
        // without signals that still reads as initialised, and a waiter coming back for the
        // next buffer while its stream closes would be told of a failure.
        std::lock_guard<std::mutex> g(m_stateLock);
        if (!m_initialised) return GC_ERR_NOT_INITIALIZED;
        if (m_handles.size() < 2) return GC_ERR_ERROR;
    }

    // One waiter at a time; the time spent queueing behind another waiter counts against the
    // caller's timeout.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (!EnterInUse(infinite, start + std::chrono::milliseconds(infinite ? 0 : iTimeout)))
        return GC_ERR_TIMEOUT;
    struct Leave {
        CDefaultEvent* self;
        ~Leave() { self->LeaveInUse(); }
    } leave{this};

    // Our own references: Close may drop the event's list while we wait.
    std::vector<rg::ManualResetEventPtr> handles;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        if (!m_initialised) return GC_ERR_NOT_INITIALIZED;
        handles = m_handles;
    }
    std::vector<const rg::ManualResetEvent*> waitOn;
    waitOn.reserve(handles.size());
    for (const auto& h : handles)
        waitOn.push_back(h.get());

    for (;;) {
        uint64_t waitMs = rg::ManualResetEvent::kInfinite;
        if (!infinite) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            waitMs = iTimeout > static_cast<uint64_t>(spent) ? iTimeout - spent : 0;
        }
        const int index = rg::ManualResetEvent::WaitAny(waitOn, waitMs);
        if (index == rg::ManualResetEvent::kTimedOut) return GC_ERR_TIMEOUT;
        if (index == rg::ManualResetEvent::kFailed) {
            // Not a time-out: the wait cannot work at all, and retrying would fail the same way.
            const int error = errno;
            RG_TRACE(kTraceEvent, 2, "Error: waiting for the event's signals failed: %s",
                     std::strerror(error));
            return GC_ERR_ERROR;
        }
        if (index == 0) {
            std::lock_guard<std::mutex> k(m_killLock);
            if (m_pendingKills > 0) --m_pendingKills;
            if (m_pendingKills == 0) handles[0]->Reset();
            return GC_ERR_ABORT;
        }
        const GC_ERROR rc = GetDataImpl(pBuffer, piSize);
        // Data that woke us but was taken before we got to it (a flush on another thread) is
        // no answer: wait on for the rest of the caller's time. Only when its signal has been
        // reset with it, so that a source that keeps signalling with nothing to give cannot
        // spin us.
        if (rc == GC_ERR_NO_DATA && !handles[index]->IsSet()) continue;
        // Only a delivery counts; a size query leaves the data where it was.
        if (rc == GC_ERR_SUCCESS && pBuffer != nullptr) m_fired.fetch_add(1);
        return rc;
    }
}

bool CDefaultEvent::Close() {
    // A waiter keeps its own references to the signals, so they can be dropped here at once;
    // killing the wait is all it takes to send the waiter home. We never wait for it: Close
    // runs under the source's module lock, which the waiter may need to finish.
    std::vector<rg::ManualResetEventPtr> dropped;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        bool waiterInside;
        {
            std::lock_guard<std::mutex> u(m_inUseLock);
            waiterInside = m_inUse;
        }
        if (waiterInside)
            RG_TRACE(kTraceEvent, 2, "%s", "Event object in use by a thread is being deleted.");
        if (!m_handles.empty()) {
            std::lock_guard<std::mutex> k(m_killLock);
            m_pendingKills = kClosedKills;
            m_handles[0]->Set();
        }
        dropped.swap(m_handles);
        m_initialised = false;
        m_fired.store(0);
    }
    const EVENT_HANDLE h = m_handle.exchange(nullptr);
    if (h == nullptr) return false;
    return CHandleRegistry::Instance().Remove(h);
}

EVENT_HANDLE RegisterEventHandle(const std::shared_ptr<IEvent>& event) {
    return CHandleRegistry::Instance().AddEvent(event);
}

GC_ERROR WriteInfoBuffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* pSource,
                         size_t length) {
    *piType = INFO_DATATYPE_BUFFER;
    if (pBuffer != nullptr) {
        if (*piSize < length) return GC_ERR_BUFFER_TOO_SMALL;
        if (length > 0) std::memcpy(pBuffer, pSource, length);
    }
    *piSize = length;
    return GC_ERR_SUCCESS;
}

}  // namespace rg::gentl
