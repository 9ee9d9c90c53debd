/*
 * Receives event requests on a UDP socket and hands them to a consumer thread. The pump thread
 * runs the base class's receive loop. For each event request OnRequest prepares the acknowledge
 * and Store copies the datagram into a buffer from the free list, which then waits in the queue
 * until GetMessage copies it out and gives the buffer back. The queue and free list hold raw
 * pointers into the pool, so m_lock guards all three together with the event. Create opens the
 * socket, AllocateResources starts the pump, and FreeResources or the destructor stops it before
 * the pool goes.
 */
#include "transport/gvcp/CMessageListener.h"

#include "transport/base/LxTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <new>

namespace Lx {

LxStatus MessageListener::Create(const sockaddr_in* remote, const sockaddr_in* local,
                                 MessageListener** listener) {
    *listener = nullptr;
    sockaddr_in r{};
    r.sin_family = AF_INET;
    r.sin_addr.s_addr = INADDR_BROADCAST;
    if (remote != nullptr) r = *remote;
    // Without a local address both address and port are zero, which in a bind means all interfaces
    // and a port picked by the system; GetLocalAddress then tells the caller which one.
    sockaddr_in l{};
    l.sin_family = AF_INET;
    if (local != nullptr) l = *local;
    auto* m = new (std::nothrow) LxImp::CMessageListener(r);
    if (m == nullptr) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "Failed to instantiate new Message Listener.");
        return LX_E_OUT_OF_MEMORY;
    }
    const LxStatus status = m->Open(l);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                 "Failed to open GVCP Listener. Status = 0x%08X.", LxValue(status));
        (void)m->Release();  // deletes the listener and cannot fail
        return status;
    }
    *listener = m;
    return LX_OK;
}

}  // namespace Lx

namespace LxImp {

CMessageListener::CMessageListener(const sockaddr_in& remote) : m_remote(remote) {}

CMessageListener::~CMessageListener() {
    // The pump must be gone first: its thread uses the socket, the buffers and this object's
    // virtual methods. The lock is taken after that, since Store needs it to finish a request in
    // progress.
    StopPump();
    std::lock_guard lock(m_lock);
    m_queue.clear();
    m_free.clear();
    m_pool.reset();
}

LxStatus CMessageListener::Open(const sockaddr_in& local) {
    const LxStatus status = m_socket.OpenAndBind(local);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "Failed to open socket. Status = 0x%08X.",
                 LxValue(status));
    }
    return status;
}

LxStatus CMessageListener::Release() {
    delete this;
    return LX_OK;
}

LxStatus CMessageListener::GetLocalAddress(sockaddr_in* address) {
    if (address == nullptr) return LX_E_INVALID_PARAMETER;
    m_socket.GetLocalAddress(address);
    return LX_OK;
}

LxStatus CMessageListener::CPumper::Run() {
    if (m_listener == nullptr) return LX_E_NOT_AVAILABLE;
    m_listener->Run();
    return LX_OK;
}

// Builds the pool, fills the free list and starts the pump last, so that the first datagram finds
// everything in place. The lock is held throughout, so an early Store waits until this returns.
LxStatus CMessageListener::AllocateResources(uint32_t count) {
    std::lock_guard lock(m_lock);
    // Checked before anything is allocated: a second call leaves the running pool alone.
    if (m_pumper.IsStarted() || m_pool) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                 "Failed to create event message pumper thread. Status = 0x%08X.",
                 LxValue(LX_E_NOT_AVAILABLE));
        return LX_E_NOT_AVAILABLE;
    }
    // A count of 0 still allocates one buffer, so that m_pool is set and marks the resources as
    // allocated. The free list stays empty then, and arriving messages are acknowledged but not
    // kept.
    m_pool.reset(new (std::nothrow) Message[count == 0 ? 1 : count]);
    if (!m_pool) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "Failed to allocate %u event message buffers.",
                 count);
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                 "Failed to allocate message buffer pool. Status = 0x%08X.",
                 LxValue(LX_E_OUT_OF_MEMORY));
        return LX_E_OUT_OF_MEMORY;
    }
    m_free.clear();
    m_free.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        m_free.push_back(&m_pool[i]);
    m_peerAddress = m_remote.sin_addr.s_addr;
    m_lastAnswerId = 0;
    m_stopRequested = false;
    const LxStatus status = m_pumper.Start();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                 "Failed to create event message pumper thread. Status = 0x%08X.", LxValue(status));
        // Undone so that a later call is not refused by the m_pool check above.
        m_free.clear();
        m_pool.reset();
    }
    return status;
}

// Stops the pump in three steps: request the stop, join the thread, drain the socket. Call it
// without m_lock: the pump may be waiting for that lock in Store, and the join would then never
// end.
void CMessageListener::StopPump() {
    if (!m_pumper.IsStarted()) return;
    const LxStatus status = SendStopRequest();
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                 "Failed to shutdown message listener. Status = 0x%08X.", LxValue(status));
    }
    // Bounded even when the stop datagram is lost: the pump checks the request flag after each
    // receive time-out.
    const LxStatus joined = m_pumper.Join(nullptr, Posix::LX_INFINITE);
    if (joined != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                 "Failed to join message pump. Status = 0x%08X.", LxValue(joined));
    }
    // Whatever is left (our own stop request, its answer) must not reach the next pump. Bounded,
    // so that a device that keeps sending cannot hold the caller here.
    uint8_t scratch[Gvcp::kMaxDatagram];
    // A zero time-out makes Recv return at once when nothing is waiting, which ends the loop. Any
    // other result, errors included, counts towards kMaxLeftovers.
    size_t n = 0;
    for (int i = 0; i < kMaxLeftovers &&
                    m_socket.Recv(scratch, sizeof scratch, 0, &n, nullptr, nullptr) != LX_E_TIMEOUT;
         ++i) {
    }
}

LxStatus CMessageListener::FreeResources() {
    StopPump();
    std::lock_guard lock(m_lock);
    // The queue and free list are emptied before the pool is deleted, so no pointer into it
    // remains.
    m_queue.clear();
    m_free.clear();
    m_pool.reset();
    m_peerAddress = 0xFFFFFFFFu;
    // The event is set while messages are queued; the queue is now empty, so a waiting consumer
    // must not be woken for it.
    if (m_event) m_event->Reset();
    return LX_OK;
}

LxStatus CMessageListener::OnRequest(const uint8_t* request, size_t size, const sockaddr_in&,
                                     uint8_t* answer, size_t* answerSize) {
    const uint16_t command =
        Gvcp::ParseCommandHeader({request, size}).value_or(Gvcp::CommandHeader{}).command;
    if (command != Gvcp::kEventCmd && command != Gvcp::kEventDataCmd) {
        // An answer size of 0 means nothing is sent back. The status stays LX_OK, as a foreign
        // command is no failure of the listener.
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "Invalid request %hu at message channel.",
                 command);
        *answerSize = 0;
        return LX_OK;
    }
    // The acknowledge does not depend on Store, which may drop the message when no buffer is free.
    BuildAnswer(request, size, LX_OK, answer, answerSize);
    Store(request, size);
    return LX_OK;
}

// Keeps what arrived, up to the length the header announces and the buffer's size: a datagram
// shorter than its length field is stored as received, never padded with older bytes.
void CMessageListener::Store(const uint8_t* request, size_t size) {
    // With an 8-byte header and a length field of 20, announced is 28. A datagram of 24 bytes is
    // kept as 24; one of 60 bytes is cut to 28, leaving out what follows the announced body.
    const size_t announced =
        Gvcp::kHeaderSize +
        Gvcp::ParseCommandHeader({request, size}).value_or(Gvcp::CommandHeader{}).length;
    const size_t keep = std::min({announced, size, kMaxStoredMessage});
    std::lock_guard lock(m_lock);
    if (m_free.empty()) return;  // the pool is full: acknowledged, dropped
    Message* m = m_free.back();
    m_free.pop_back();
    std::memcpy(m->data, request, keep);
    m->size = keep;
    // Tested before the push, so the event is set just on the step from empty to non-empty. It
    // stays set until GetMessage takes the last message.
    if (m_queue.empty() && m_event) m_event->Set();
    m_queue.push_back(m);
}

// Takes the oldest message, or with a null buffer and size 0 reports its size and leaves it
// queued. An empty queue is reported before the parameters are checked, and *copied is then left
// untouched.
LxStatus CMessageListener::GetMessage(void* buffer, uint32_t size, uint32_t* copied) {
    std::lock_guard lock(m_lock);
    if (m_queue.empty()) return LX_I_NO_DATA;
    if (buffer == nullptr && size != 0) return LX_E_INVALID_PARAMETER;
    if (buffer == nullptr) {
        if (copied != nullptr) *copied = static_cast<uint32_t>(m_queue.front()->size);
        return LX_OK;
    }
    Message* m = m_queue.front();
    m_queue.pop_front();
    // A buffer that is too small gets the beginning and the rest is lost, because the message has
    // already left the queue: 10 bytes of room for a 28-byte message copy 10. Ask for the size
    // first to avoid this.
    const size_t n = std::min<size_t>(m->size, size);
    if (n > 0) std::memcpy(buffer, m->data, n);
    if (copied != nullptr) *copied = static_cast<uint32_t>(n);
    m_free.push_back(m);
    if (m_queue.empty() && m_event) m_event->Reset();
    return LX_OK;
}

LxStatus CMessageListener::SetMessageEvent(rg::ManualResetEventPtr event) {
    // Store and GetMessage use m_event under the same lock, so the pump cannot signal an event
    // while it is being replaced.
    std::lock_guard lock(m_lock);
    m_event = std::move(event);
    return LX_OK;
}

}  // namespace LxImp
