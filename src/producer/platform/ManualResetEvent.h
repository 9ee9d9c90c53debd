#pragma once
// A manual-reset event: once set it stays set, and every waiter sees it, until Reset().
// Built on an eventfd so that several events can be waited on at once with poll(), which is
// what the stream queues, the event objects and the transport threads need. Held by
// shared_ptr wherever a waiter can outlive the object that signals it.

#include <cstdint>
#include <memory>
#include <vector>

namespace rg {

class ManualResetEvent {
public:
    // Wait without a time limit (the GenTL GENTL_INFINITE value).
    static constexpr uint64_t kInfinite = UINT64_MAX;
    // WaitAny answers this when no event was set in time.
    static constexpr int kTimedOut = -1;
    // WaitAny answers this, with errno set, when the wait itself failed: poll refused, or one
    // of the descriptors is broken (closed, or reporting an error instead of being readable).
    static constexpr int kFailed = -2;

    explicit ManualResetEvent(bool initiallySet = false);
    ~ManualResetEvent();
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // True when the event is (or becomes) set within timeoutMs; false on time-out or failure.
    bool Wait(uint64_t timeoutMs) const;

    // Waits until one of the events is set and answers the lowest index among those set, or
    // kTimedOut, or kFailed. Callers put their kill/abort event first so that it wins over data.
    static int WaitAny(const std::vector<const ManualResetEvent*>& events, uint64_t timeoutMs);

    int Fd() const { return fd_; }

private:
    int fd_;
};

using ManualResetEventPtr = std::shared_ptr<ManualResetEvent>;

}  // namespace rg
