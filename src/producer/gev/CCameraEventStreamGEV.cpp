/*
 * Brings the camera's event messages to the consumer as the remote device event. Open creates the
 * listener, but the camera is told to send only when RegisterEvent opens the message channel. The
 * listener and the registered event share m_messageEvent as the wait object, and GetMessage then
 * fetches the message itself. UnregisterEvent stops the camera before it closes the event, and
 * Close does both before letting go of the listener. The recursive m_lock guards the listener, the
 * channel pointer and the registration.
 */
#include "gev/CCameraEventStreamGEV.h"

#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "gentl/events/CDefaultEvent.h"
#include "gentl/core/Trace.h"
#include "gev/TransportError.h"
#include "transport/gvcp/GvcpPackets.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {

void TraceFailure(const char* what, LxStatus status) {
    RG_TRACE(kTraceEvent, 2, "%s: %s (0x%08X)", what, LxStatusDescription(status).c_str(),
             LxValue(status));
}

}  // namespace

// Starts unset and is never replaced here, so the same wait object serves each registration in
// turn.
CCameraEventStreamGEV::CCameraEventStreamGEV()
    : m_messageEvent(std::make_shared<rg::ManualResetEvent>(false)) {}

CCameraEventStreamGEV::~CCameraEventStreamGEV() {
    // Named with its class because a destructor cannot reach an override in a derived class
    // anyway.
    CCameraEventStreamGEV::Close();
    m_deviceEvent.reset();
}

GC_ERROR CCameraEventStreamGEV::Open(Lx::ControlChannel* controlChannel,
                                     const sockaddr_in& deviceAddress,
                                     const sockaddr_in& localAddress) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_messageEvent) return GC_ERR_ERROR;
    m_controlChannel = controlChannel;
    // The listener takes an ephemeral port on the adapter that reached the camera.
    sockaddr_in local = localAddress;
    local.sin_port = 0;
    const LxStatus status = Lx::MessageListener::Create(&deviceAddress, &local, &m_listener);
    if (LxFailed(status)) {
        // A null listener is what makes a later RegisterEvent or GetMessage answer
        // GC_ERR_NOT_INITIALIZED.
        m_listener = nullptr;
        TraceFailure("Failed to open event grabber", status);
        return StoreTransportError(status, kTraceStream);
    }
    return GC_ERR_SUCCESS;
}

// The event goes first, since closing the message channel needs both the channel pointer and the
// listener. A second call finds nothing left to do, so the destructor may follow an explicit
// Close.
void CCameraEventStreamGEV::Close() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_deviceEvent) (void)UnregisterEvent(EVENT_REMOTE_DEVICE);
    if (m_listener != nullptr) {
        (void)m_listener->Release();
        m_listener = nullptr;
    }
    m_controlChannel = nullptr;
}

// One event type and one registration at a time: a second call is refused until UnregisterEvent
// has run.
GC_ERROR CCameraEventStreamGEV::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (iEventID != EVENT_REMOTE_DEVICE) return GC_ERR_NOT_IMPLEMENTED;
    if (m_deviceEvent) return GC_ERR_RESOURCE_IN_USE;
    if (m_listener == nullptr || m_controlChannel == nullptr) return GC_ERR_NOT_INITIALIZED;
    const LxStatus status = OpenMessageChannel();
    if (status != LX_OK) return StoreTransportError(status, kTraceStream);

    // From here on a failure closes the message channel again: the camera must not keep
    // sending to a listener nobody reads.
    auto event = std::make_shared<CEventFeatureDevEvent>();
    // The event gets only a weak reference, so it and the stream do not keep each other alive. The
    // stream must itself be held by a shared_ptr, or that reference is empty.
    GC_ERROR rc = event->InitWithSource(weak_from_this(), {m_messageEvent});
    if (rc != GC_ERR_SUCCESS) {
        (void)CloseMessageChannel();
        return rc;
    }
    try {
        EVENT_HANDLE handle = RegisterEventHandle(event);
        event->SetHandle(handle);
        // Stored only after the steps that can throw, so a failed registration leaves
        // m_deviceEvent empty and can be tried again.
        m_deviceEvent = event;
        *phEvent = handle;
    } catch (...) {
        event->Close();
        (void)CloseMessageChannel();
        throw;
    }
    return GC_ERR_SUCCESS;
}

// The result of closing the channel is ignored on purpose of order: the event is closed and
// dropped even when the camera no longer answers.
GC_ERROR CCameraEventStreamGEV::UnregisterEvent(EVENT_TYPE iEventID) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (iEventID != EVENT_REMOTE_DEVICE) return GC_ERR_NOT_IMPLEMENTED;
    if (!m_deviceEvent) return GC_ERR_NOT_INITIALIZED;
    (void)CloseMessageChannel();
    m_deviceEvent->Close();
    m_deviceEvent.reset();
    return GC_ERR_SUCCESS;
}

// Buffers and wait object are in place before the camera learns the address, so its first message
// finds a ready listener. Each failure undoes the steps taken before it.
LxStatus CCameraEventStreamGEV::OpenMessageChannel() {
    LxStatus status = m_listener->AllocateResources(kListenerMessageCount);
    if (LxFailed(status)) {
        TraceFailure("Failed to allocate resources at message listener", status);
        return status;
    }
    // A signal left from an earlier registration would wake a waiter with no message to fetch.
    m_messageEvent->Reset();
    status = m_listener->SetMessageEvent(m_messageEvent);
    if (LxFailed(status)) {
        (void)m_listener->FreeResources();
        return status;
    }
    sockaddr_in listener{};
    // Open asked for port 0, so the port actually assigned has to be fetched before the camera can
    // be given it.
    status = m_listener->GetLocalAddress(&listener);
    if (status != LX_OK) {
        TraceFailure("Failed to retrieve address from message listener", status);
    } else {
        status = m_controlChannel->OpenMessageChannel(listener, kMessageChannelTimeoutMs,
                                                      kMessageChannelRetries);
        if (status == LX_OK) return LX_OK;
        TraceFailure("Failed to open message channel at camera", status);
    }
    (void)m_listener->SetMessageEvent(nullptr);
    (void)m_listener->FreeResources();
    return status;
}

// All three steps run before any result is judged, so a camera that does not answer cannot keep
// the listener's resources from being freed. Only the first failure in the order below is traced
// and returned.
LxStatus CCameraEventStreamGEV::CloseMessageChannel() {
    const LxStatus closed =
        m_controlChannel != nullptr ? m_controlChannel->CloseMessageChannel() : LX_OK;
    const LxStatus detached = m_listener != nullptr ? m_listener->SetMessageEvent(nullptr) : LX_OK;
    const LxStatus freed = m_listener != nullptr ? m_listener->FreeResources() : LX_OK;
    if (closed != LX_OK) {
        TraceFailure("Failed to close message channel", closed);
        return closed;
    }
    if (freed != LX_OK) {
        TraceFailure("Failed to free resources at message listener", freed);
        return freed;
    }
    if (detached != LX_OK) {
        TraceFailure("Failed to unregister wait object", detached);
        return detached;
    }
    return LX_OK;
}

GC_ERROR CCameraEventStreamGEV::GetMessage(void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_controlChannel == nullptr || m_listener == nullptr) return GC_ERR_NOT_INITIALIZED;
    if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
    uint32_t copied = 0;
    if (pBuffer == nullptr) {
        // Only the size: the waiting message's, or the largest one when none waits; the
        // message stays for the next read.
        const LxStatus status = m_listener->GetMessage(nullptr, 0, &copied);
        if (status == LX_I_NO_DATA) {
            *piSize = kEventSizeMax;
            return GC_ERR_SUCCESS;
        }
        if (LxFailed(status)) return StoreTransportError(status, kTraceStream);
        *piSize = copied;
        return GC_ERR_SUCCESS;
    }
    // The listener takes a 32-bit size; a larger one is capped, as a plain cast could turn
    // 0x100000000 into 0.
    const uint32_t size = *piSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*piSize);
    const LxStatus status = m_listener->GetMessage(pBuffer, size, &copied);
    // Nothing waiting (another thread took it after the signal woke the caller): no answer,
    // which lets the event wait on instead of handing out an untouched buffer as a message.
    if (status == LX_I_NO_DATA) return GC_ERR_NO_DATA;
    if (LxFailed(status)) return StoreTransportError(status, kTraceStream);
    *piSize = copied;
    return GC_ERR_SUCCESS;
}

// Messages are fetched into a scratch buffer and dropped. The loop ends at the first status other
// than LX_OK, be it an empty queue or an error, and success is returned either way.
GC_ERROR CCameraEventStreamGEV::FlushMessages() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_listener == nullptr) return GC_ERR_SUCCESS;
    uint8_t scratch[kEventSizeMax];
    uint32_t copied = 0;
    while (m_listener->GetMessage(scratch, sizeof scratch, &copied) == LX_OK) {
    }
    return GC_ERR_SUCCESS;
}

// Looks at the signal and not at the queue, so true is no promise: another thread may take the
// message before the caller does.
bool CCameraEventStreamGEV::HasMessage() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_messageEvent && m_messageEvent->IsSet();
}

// Returns 0 for a command that has no maximum here, so a caller must not take 0 for a buffer size.
size_t CCameraEventStreamGEV::GetMaxSize(EVENT_INFO_CMD iInfoCmd) {
    switch (static_cast<int32_t>(iInfoCmd)) {
        case EVENT_SIZE_MAX:
            return kEventSizeMax;
        case EVENT_INFO_DATA_SIZE_MAX:
            return kEventInfoDataSizeMax;
        default:
            return 0;
    }
}

// Works on the message passed in and needs neither lock nor listener. A null or unparsable message
// throws before the selector is looked at, as does an unknown selector.
uint64_t CCameraEventStreamGEV::GetEventDataInfo(int32_t selector, const void* pMessage,
                                                 size_t size) {
    const std::optional<Gvcp::EventRequest> request =
        pMessage == nullptr
            ? std::nullopt
            : Gvcp::ParseEventRequest({static_cast<const uint8_t*>(pMessage), size});
    if (!request) throw std::runtime_error("Unsupported data format");
    switch (selector) {
        case 1:
            // Hands out the payload's address as an integer, not a copy; selector 1000 gives the
            // byte count that belongs to it.
            return reinterpret_cast<uintptr_t>(request->payload.data());
        case 2:
            return request->eventId;
        case 1000:
            return request->payload.size();
        default:
            throw std::runtime_error("Unsupported EVENT_DATA type");
    }
}

}  // namespace rg::gev
