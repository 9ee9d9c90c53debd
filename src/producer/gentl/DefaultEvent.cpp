#include "DefaultEvent.h"

#include "HandleRegistry.h"
#include "Trace.h"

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
    std::unique_lock<std::mutex> lk(inUseLock_);
    auto free = [this] { return !inUse_; };
    if (infinite) inUseFree_.wait(lk, free);
    else if (!inUseFree_.wait_until(lk, deadline, free)) return false;
    inUse_ = true;
    return true;
}

void CDefaultEvent::LeaveInUse() {
    {
        std::lock_guard<std::mutex> lk(inUseLock_);
        inUse_ = false;
    }
    inUseFree_.notify_one();
}

bool CDefaultEvent::IsInitialised() const {
    std::lock_guard<std::mutex> g(stateLock_);
    return initialised_;
}

GC_ERROR CDefaultEvent::Init(const std::vector<rg::ManualResetEventPtr>& handles) {
    std::lock_guard<std::mutex> g(stateLock_);
    if (!handles.empty()) {
        handles_.clear();
        handles_.push_back(std::make_shared<rg::ManualResetEvent>(false));
        {
            std::lock_guard<std::mutex> k(killLock_);
            pendingKills_ = 0;
        }
        for (const auto& h : handles) handles_.push_back(h);
    }
    initialised_ = true;
    return GC_ERR_SUCCESS;
}

void CDefaultEvent::SetHandle(EVENT_HANDLE handle) { handle_.store(handle); }

GC_ERROR CDefaultEvent::Kill() {
    rg::ManualResetEventPtr kill;
    {
        std::lock_guard<std::mutex> g(stateLock_);
        if (!initialised_) return GC_ERR_NOT_INITIALIZED;
        if (handles_.empty()) return GC_ERR_NOT_IMPLEMENTED;
        kill = handles_[0];
    }
    std::lock_guard<std::mutex> k(killLock_);
    ++pendingKills_;
    kill->Set();
    return GC_ERR_SUCCESS;
}

GC_ERROR CDefaultEvent::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    if (!IsInitialised()) return GC_ERR_NOT_INITIALIZED;
    const bool infinite = iTimeout >= kInfiniteWait;
    {
        std::lock_guard<std::mutex> g(stateLock_);
        if (handles_.size() < 2) return GC_ERR_ERROR;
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
        std::lock_guard<std::mutex> g(stateLock_);
        if (!initialised_) return GC_ERR_NOT_INITIALIZED;
        handles = handles_;
    }
    std::vector<const rg::ManualResetEvent*> waitOn;
    waitOn.reserve(handles.size());
    for (const auto& h : handles) waitOn.push_back(h.get());

    uint64_t waitMs = rg::ManualResetEvent::kInfinite;
    if (!infinite) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               Clock::now() - start).count();
        waitMs = iTimeout > static_cast<uint64_t>(spent) ? iTimeout - spent : 0;
    }
    const int index = rg::ManualResetEvent::WaitAny(waitOn, waitMs);
    if (index == rg::ManualResetEvent::kTimedOut) return GC_ERR_TIMEOUT;
    if (index == 0) {
        std::lock_guard<std::mutex> k(killLock_);
        if (pendingKills_ > 0) --pendingKills_;
        if (pendingKills_ == 0) handles[0]->Reset();
        return GC_ERR_ABORT;
    }
    if (index > 0) {
        const GC_ERROR rc = GetDataImpl(pBuffer, piSize);
        // Only a delivery counts; a size query leaves the data where it was.
        if (rc == GC_ERR_SUCCESS && pBuffer != nullptr) fired_.fetch_add(1);
        return rc;
    }
    if (TraceEnabled(0x200, 2))
        GenTLTrace("%s", "Error: CDefaultEvent::GetData failed, "
                         "WaitExWaitMultipleObjectsWithTimeout returns -1. Only 0 or Timeout "
                         "expected");
    return GC_ERR_ERROR;
}

bool CDefaultEvent::Close() {
    // A waiter keeps its own references to the signals, so they can be dropped here at once;
    // killing the wait is all it takes to send the waiter home. We never wait for it: Close
    // runs under the source's module lock, which the waiter may need to finish.
    std::vector<rg::ManualResetEventPtr> dropped;
    {
        std::lock_guard<std::mutex> g(stateLock_);
        bool waiterInside;
        {
            std::lock_guard<std::mutex> u(inUseLock_);
            waiterInside = inUse_;
        }
        if (waiterInside && TraceEnabled(0x200, 2))
            GenTLTrace("%s", "Event object in use by a thread is being deleted.");
        if (!handles_.empty()) {
            std::lock_guard<std::mutex> k(killLock_);
            pendingKills_ = kClosedKills;
            handles_[0]->Set();
        }
        dropped.swap(handles_);
        initialised_ = false;
        fired_.store(0);
    }
    const EVENT_HANDLE h = handle_.exchange(nullptr);
    if (h == nullptr) return false;
    return CHandleRegistry::Instance().Remove(h);
}

EVENT_HANDLE RegisterEventHandle(const std::shared_ptr<IEvent>& event) {
    return CHandleRegistry::Instance().AddEvent(event);
}

GC_ERROR WriteInfoBuffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize,
                         const void* pSource, size_t length) {
    *piType = INFO_DATATYPE_BUFFER;
    if (pBuffer != nullptr) {
        if (*piSize < length) return GC_ERR_BUFFER_TOO_SMALL;
        if (length > 0) std::memcpy(pBuffer, pSource, length);
    }
    *piSize = length;
    return GC_ERR_SUCCESS;
}

}  // namespace rg::gentl
