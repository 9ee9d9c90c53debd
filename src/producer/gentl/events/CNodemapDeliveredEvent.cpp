/*
 * Queues module events as equally sized records and hands them out oldest first. PushEvent appends
 * a record and sets the signal that the base class waits on; GetDataImpl then copies the front
 * record out and resets the signal when the queue runs empty. Queue and signal change together
 * under one lock, so a push and a take can't leave them out of step. CreateSignal has to run
 * before a push can wake a waiter.
 */
#include "gentl/events/CNodemapDeliveredEvent.h"

#include "gentl/info/InfoWriters.h"

#include <algorithm>
#include <cstring>

namespace rg::gentl {

CNodemapDeliveredEvent::CNodemapDeliveredEvent(size_t maxPayloadSize)
    : m_maxPayload(maxPayloadSize) {}

CNodemapDeliveredEvent::~CNodemapDeliveredEvent() = default;

// Makes the signal and starts the base event with it. A second call answers GC_ERR_RESOURCE_IN_USE
// until Close has dropped the signal.
GC_ERROR CNodemapDeliveredEvent::CreateSignal() {
    {
        std::lock_guard<std::recursive_mutex> g(m_queueLock);
        if (m_signal) return GC_ERR_RESOURCE_IN_USE;
        m_signal = std::make_shared<rg::ManualResetEvent>(false);
    }
    return Init({m_signal});
}

void CNodemapDeliveredEvent::PushEvent(int32_t eventId, const void* pPayload, size_t length) {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    if (length > m_maxPayload) return;
    // Zero-filled, so a short payload is padded to the full record. With a maximum of 4 the record
    // has 12 bytes: a 2-byte payload fills bytes 8 and 9, and bytes 10 and 11 stay zero.
    std::vector<unsigned char> record(RecordSize(), 0);
    const uint32_t magic = kMagic;
    std::memcpy(record.data(), &magic, 4);
    std::memcpy(record.data() + 4, &eventId, 4);
    if (length > 0) std::memcpy(record.data() + 8, pPayload, length);
    m_records.push_back(std::move(record));
    // Set while the lock is still held; otherwise a take that empties the queue could reset the
    // signal after this record had been announced.
    if (m_signal) m_signal->Set();
}

// A size query or a buffer that is too small leaves the record queued, so the caller can retry
// with a larger one. The record is removed only after it has been copied.
GC_ERROR CNodemapDeliveredEvent::GetDataImpl(void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
    if (m_records.empty()) return GC_ERR_NOT_AVAILABLE;
    const auto& oldest = m_records.front();
    if (pBuffer == nullptr) {
        *piSize = oldest.size();
        return GC_ERR_SUCCESS;
    }
    if (*piSize < oldest.size()) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(pBuffer, oldest.data(), oldest.size());
    *piSize = oldest.size();
    m_records.pop_front();
    // With two records queued, the first take leaves the signal set and the next wait finds it at
    // once; only the take of the last one resets it.
    if (m_records.empty() && m_signal) m_signal->Reset();
    return GC_ERR_SUCCESS;
}

GC_ERROR CNodemapDeliveredEvent::Flush() {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    m_records.clear();
    if (m_signal) m_signal->Reset();
    return GC_ERR_SUCCESS;
}

// Waiters are killed and the queue emptied before the base closes. The queue lock isn't held
// across the base's Close, and the signal is dropped last, after which CreateSignal can make a new
// one.
bool CNodemapDeliveredEvent::Close() {
    Kill();
    Flush();
    const bool removed = CDefaultEvent::Close();
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    m_signal.reset();
    return removed;
}

uint64_t CNodemapDeliveredEvent::QueuedCount() {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    return m_records.size();
}

GC_ERROR CNodemapDeliveredEvent::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                         void* pBuffer, size_t* piSize) {
    switch (static_cast<int32_t>(iInfoCmd)) {
        RG_INFO_CASE(EVENT_EVENT_TYPE, Int32, EVENT_MODULE);
        RG_INFO_CASE(EVENT_NUM_IN_QUEUE, UInt64, QueuedCount());
        RG_INFO_CASE(EVENT_NUM_FIRED, UInt64, FiredCount());
        RG_INFO_CASE(EVENT_SIZE_MAX, SizeT, RecordSize());
        RG_INFO_CASE(EVENT_INFO_DATA_SIZE_MAX, SizeT, 4);
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CNodemapDeliveredEvent::GetDataInfo(const void* pInBuffer, size_t iInSize,
                                             EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                             void* pOutBuffer, size_t* piOutSize) {
    // A whole record (magic, id, payload) is what EventGetData hands out, so that is accepted;
    // so is the bare 8-byte head. Nothing is read past the caller's bytes.
    if (iInSize < 8) return GC_ERR_INVALID_PARAMETER;
    const auto* bytes = static_cast<const unsigned char*>(pInBuffer);
    uint32_t magic;
    int32_t id;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&id, bytes + 4, 4);
    // Rejects bytes that don't start with the mark PushEvent writes, before the id or payload is
    // used.
    if (magic != kMagic) return GC_ERR_INVALID_BUFFER;
    switch (static_cast<int32_t>(iInfoCmd)) {
        RG_DATA_INFO_CASE(EVENT_DATA_ID, Int32, id);
        case EVENT_DATA_VALUE:
            // The length is what follows the head, capped at the maximum payload. With a maximum
            // of 4, a 12-byte record gives 4 bytes, a bare 8-byte head gives 0, and 20 input bytes
            // still give 4.
            return WriteInfoBuffer(piType, pOutBuffer, piOutSize, bytes + 8,
                                   std::min(iInSize - 8, m_maxPayload));
            // Widened through int64_t, so a negative id keeps its sign bits: -1 becomes
            // 0xFFFFFFFFFFFFFFFF.
            RG_DATA_INFO_CASE(EVENT_DATA_NUMID, UInt64,
                              static_cast<uint64_t>(static_cast<int64_t>(id)));
        default:
            return AnswerNotImplemented(piType, piOutSize);
    }
}

}  // namespace rg::gentl
