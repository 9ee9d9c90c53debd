#pragma once
// The camera's own events (GVCP EVENT and EVENTDATA messages) as GenTL EVENT_REMOTE_DEVICE
// events: a message listener receives, acknowledges and queues them, and the camera's message
// channel points at it exactly while such an event is registered. Messages reach the consumer
// whole (8-byte GVCP header, then the payload).

#include <netinet/in.h>

#include <memory>
#include <mutex>

#include "transport/gvcp/ControlChannel.h"
#include "gentl/events/CEventFeatureDevEvent.h"
#include "gentl/interfaces/ICameraEventStream.h"
#include "platform/ManualResetEvent.h"
#include "transport/gvcp/MessageListener.h"

namespace rg::gev {

// GetMessage answers GC_ERR_NO_DATA, buffer and size untouched, when no message waits.
class CCameraEventStreamGEV : public rg::gentl::ICameraEventStream,
                              public std::enable_shared_from_this<CCameraEventStreamGEV> {
public:
    static constexpr size_t kEventSizeMax = 576;
    static constexpr size_t kEventInfoDataSizeMax = 568;
    static constexpr uint32_t kListenerMessageCount = 100;
    static constexpr uint32_t kMessageChannelTimeoutMs = 3000;
    static constexpr uint16_t kMessageChannelRetries = 1;

    CCameraEventStreamGEV();
    ~CCameraEventStreamGEV() override;

    GC_ERROR GetMessage(void* pBuffer, size_t* piSize) override;
    GC_ERROR FlushMessages() override;
    bool HasMessage() override;
    size_t GetMaxSize(EVENT_INFO_CMD iInfoCmd) override;
    uint64_t GetEventDataInfo(int32_t selector, const void* pMessage, size_t size) override;

    // The channel is the device module's and must outlive Close.
    virtual GC_ERROR Open(Lx::ControlChannel* controlChannel, const sockaddr_in& deviceAddress,
                          const sockaddr_in& localAddress);
    virtual void Close();

    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID);

private:
    LxStatus OpenMessageChannel();
    LxStatus CloseMessageChannel();

    std::recursive_mutex m_lock;
    Lx::MessageListener* m_listener = nullptr;
    Lx::ControlChannel* m_controlChannel = nullptr;
    std::shared_ptr<rg::gentl::CEventFeatureDevEvent> m_deviceEvent;
    rg::ManualResetEventPtr m_messageEvent;
};

}  // namespace rg::gev
