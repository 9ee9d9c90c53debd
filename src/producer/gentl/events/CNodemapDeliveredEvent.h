#pragma once
// Module events for a module node map (the device-lost event of a device): each pushed event
// becomes a record of magic, event id and a fixed-size payload, queued until a consumer takes
// it with EventGetData. The event owns its signal, set while records wait.

#include "gentl/events/CDefaultEvent.h"

#include <deque>
#include <mutex>
#include <vector>

namespace rg::gentl {

class CNodemapDeliveredEvent : public CDefaultEvent {
public:
    static constexpr uint32_t kMagic = 0x84F29E31;

    explicit CNodemapDeliveredEvent(size_t maxPayloadSize);
    ~CNodemapDeliveredEvent() override;

    GC_ERROR CreateSignal();
    // Queues one record; a payload longer than the maximum is dropped.
    void PushEvent(int32_t eventId, const void* pPayload, size_t length);

    GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
    GC_ERROR Flush() override;
    bool Close() override;

protected:
    GC_ERROR GetDataImpl(void* pBuffer, size_t* piSize) override;

private:
    size_t RecordSize() const { return m_maxPayload + 8; }
    uint64_t QueuedCount();

    std::deque<std::vector<unsigned char>> m_records;
    const size_t m_maxPayload;
    std::recursive_mutex m_queueLock;
    rg::ManualResetEventPtr m_signal;
};

}  // namespace rg::gentl
