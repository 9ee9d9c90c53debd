#pragma once
// A GenTL event object: EventGetData waits on a kill event and on the signals of the event's
// source, and the subclass fetches the data. The signals are shared with their source
// (shared_ptr), and a waiter holds its own references for the whole wait, so closing the event
// (or its source) while a thread waits never frees what that thread still uses: Close kills
// the wait and returns at once, without sleeping and without waiting for the waiter.

#include "platform/ManualResetEvent.h"
#include "gentl/interfaces/IEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rg::gentl {

class CDefaultEvent : public IEvent {
public:
    CDefaultEvent() = default;
    ~CDefaultEvent() override;

    GC_ERROR GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    GC_ERROR Kill() override;

    // Takes the source's signals; the event adds its own kill event in front of them, so a kill
    // wins over data that is ready at the same time.
    virtual GC_ERROR Init(const std::vector<rg::ManualResetEventPtr>& handles);
    // Ends every wait in progress with GC_ERR_ABORT, drops the signals and removes the event's
    // handle from the handle registry. Answers whether the handle was registered.
    virtual bool Close();
    virtual void SetHandle(EVENT_HANDLE handle);
    EVENT_HANDLE GetHandle() const { return m_handle.load(); }

    uint64_t FiredCount() const { return m_fired.load(); }

protected:
    // Fetches the data once a source signal was seen. A call with a null buffer only asks for
    // the size and must leave the data where it is.
    virtual GC_ERROR GetDataImpl(void* pBuffer, size_t* piSize) = 0;

    bool IsInitialised() const;

private:
    // Takes the in-use mark, waiting until the deadline (none when infinite); false on expiry.
    bool EnterInUse(bool infinite, std::chrono::steady_clock::time_point deadline);
    void LeaveInUse();

    mutable std::mutex m_stateLock;  // guards m_initialised and m_handles
    bool m_initialised = false;
    std::vector<rg::ManualResetEventPtr> m_handles;  // [0] is the kill event
    std::atomic<uint64_t> m_fired{0};
    std::atomic<EVENT_HANDLE> m_handle{nullptr};
    // Serialises waiters: held for the whole of one GetData. A flag under a mutex rather than a
    // timed mutex, so that Close can tell a waiter is inside without blocking on it.
    std::mutex m_inUseLock;
    std::condition_variable m_inUseFree;
    bool m_inUse = false;
    std::mutex m_killLock;
    int32_t m_pendingKills = 0;
};

// Enters the event into the handle registry as an event handle and answers the new handle;
// the caller passes it to SetHandle.
EVENT_HANDLE RegisterEventHandle(const std::shared_ptr<IEvent>& event);

// Writes raw event bytes: type INFO_DATATYPE_BUFFER, the byte count as size, the bytes when a
// buffer is given and large enough. No trace line.
GC_ERROR WriteInfoBuffer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* pSource,
                         size_t length);

}  // namespace rg::gentl
