/*
 * Manages the buffers of a GenTL data stream and runs acquisition through hooks that supply the
 * actual engine. Each buffer object lives in m_buffers at a fixed index and moves between five
 * lists: free pool, unqueued, input, to-fill and output. A consumer opens the stream, announces
 * and queues buffers, starts, retrieves filled buffers from the output queue, stops, and may then
 * revoke them. The same queues and counters feed the infos, the register callbacks and the
 * new-buffer event, so the recursive module lock guards them all. Open must come first, because
 * the other operations depend on the open flag and on the output signal it creates.
 */
#include "gentl/modules/CDefaultStream.h"

#include "gentl/events/CEventNewBuffer.h"
#include "gentl/core/CHandleRegistry.h"
#include "gentl/core/CLastError.h"
#include "gentl/core/ErrorText.h"
#include "gentl/info/InfoWriters.h"
#include "gentl/core/Trace.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace rg::gentl {

namespace {
// Passed as iNumToAcquire, this turns off the automatic stop in RetrieveNewBuffer, which otherwise
// compares the delivered count with the number asked for.
constexpr uint64_t kInfiniteCount = UINT64_MAX;
// Two 8-byte values, the buffer handle and the user pointer. It must match the data array that
// RetrieveNewBuffer copies out.
constexpr size_t kNewBufferDataSize = 16;

// The text of a failure the engine answered: the one it stored, for -10001; else the code's.
std::string FailureText(GC_ERROR rc) {
    if (rc != kErrorStoredByModule) return GetErrorText(rc);
    const CLastError stored = PeekLastError();
    return stored.hasMessage ? stored.message : GetErrorText(stored.code);
}

// Register addresses of the stream's own port.
constexpr uint64_t kStreamIdReg = 0x0;
// The ID string is declared with 256 bytes at 0x0, so it fills 0x0 to 0xFF and the next free
// address is 0x100.
constexpr uint64_t kStreamTypeReg = 0x100;
constexpr uint64_t kAnnouncedCountReg = 0x104;
constexpr uint64_t kHandlingModeReg = 0x108;
constexpr uint64_t kAnnounceMinReg = 0x10C;
constexpr uint64_t kDeliveredReg = 0x110;
constexpr uint64_t kInputCountReg = 0x118;
constexpr uint64_t kOutputCountReg = 0x11C;
constexpr uint64_t kStartedReg = 0x120;
constexpr uint64_t kPayloadSizeReg = 0x124;
constexpr uint64_t kIsGrabbingReg = 0x128;
constexpr uint64_t kAlignmentReg = 0x130;
constexpr uint64_t kAnnounceAnytimeReg = 0x134;
constexpr uint64_t kAutoBufferPropertiesReg = 0x138;
constexpr uint64_t kMaxNumBufferReg = 0x13C;
constexpr uint64_t kMaxBufferSizeReg = 0x140;
// The node map file is declared from here upward with its own size, so the stream's registers have
// to stay below this address.
constexpr uint64_t kNodeMapReg = 0x1000;
}  // namespace

CDefaultStream::CDefaultStream(std::shared_ptr<IEnumerationInfo> streamInfo, void* hParent)
    : CDefaultModule<IStream>(hParent), m_streamInfo(std::move(streamInfo)) {}

// Drops the event and buffers here; the base destructor then clears the register map and the URL
// list.
CDefaultStream::~CDefaultStream() {
    DropEventAndBuffers();
}

// The queues refer to buffers by raw pointer while m_buffers owns them, so the queues are emptied
// before the vector lets the objects go. The event is closed first, so that it no longer serves a
// stream whose queues are being emptied.
void CDefaultStream::DropEventAndBuffers() {
    if (m_newBufferEvent) {
        m_newBufferEvent->Close();
        m_newBufferEvent.reset();
    }
    m_freePool.Clear();
    m_unqueued.Clear();
    m_input.Clear();
    m_output.Clear();
    m_toFill.Clear();
    m_buffers.clear();  // producer memory is freed with its buffer; consumer memory is not ours
}

// The bounds check lets callers pass whatever index a handle yields: one past the end becomes null
// instead of an invalid access.
CQueueableStreamBuffer* CDefaultStream::BufferAt(uint64_t index) const {
    return index < m_buffers.size() ? m_buffers[index].get() : nullptr;
}

// Buffers in the free pool are left out, since they are revoked or not yet announced. With two
// unqueued, one in input and one in output the answer is 4, however many objects m_buffers holds.
uint64_t CDefaultStream::AnnouncedCount() const {
    return m_unqueued.count + m_input.count + m_toFill.count + m_output.count;
}

BUFFER_HANDLE CDefaultStream::MakeBufferHandle(uint64_t index) {
    return BufferHandleFromIndex(index);
}

// Accepts two kinds of handle. One carries the index itself above its low four bits, so a value of
// 0x2n gives index 2; this path does no range check, which BufferAt does afterwards. Otherwise the
// handle is looked up in the registry.
uint64_t CDefaultStream::BufferIndexFromHandle(BUFFER_HANDLE hBuffer) {
    // An unsigned shift: a handle with its top bit set names a huge index, never a negative one.
    if (IsBufferHandle(hBuffer)) return reinterpret_cast<uintptr_t>(hBuffer) >> 4;
    // A registered handle counts only if it names a buffer whose parent is this stream and which
    // really sits at its own index in m_buffers. That keeps a buffer of another stream from being
    // taken for one of ours.
    const auto module = CHandleRegistry::Instance().FindModule(hBuffer);
    if (!module || module->GetParent() != GetHandle()) return kNoIndex;
    auto* buffer = dynamic_cast<CQueueableStreamBuffer*>(module.get());
    if (buffer == nullptr) return kNoIndex;
    const uint64_t index = buffer->GetIndex();
    if (index >= m_buffers.size() || m_buffers[index].get() != buffer) return kNoIndex;
    return index;
}

// A revoked buffer keeps its slot in m_buffers, so its old handle still resolves to an object. The
// free pool test is what makes such a handle invalid.
CQueueableStreamBuffer* CDefaultStream::AnnouncedBuffer(BUFFER_HANDLE hBuffer) {
    CQueueableStreamBuffer* buffer = BufferAt(BufferIndexFromHandle(hBuffer));
    if (buffer == nullptr || m_freePool.Contains(buffer)) return nullptr;
    return buffer;
}

// Takes exactly one queue bit. A mask of several bits, or zero, matches no case and throws.
BufferQueue& CDefaultStream::GetQueue(uint32_t bit) {
    switch (bit) {
        case kUnqueued:
            return m_unqueued;
        case kInput:
            return m_input;
        case kToFill:
            return m_toFill;
        case kOutput:
            return m_output;
        default:
            throw std::invalid_argument("Argument for GetQueue() is invalid.");
    }
}

// Moves the contents of the queues named in mask into the target: mode 1 appends them, any other
// value puts them in front. The two orders mirror each other, so both ways the groups end up as
// output, to-fill, input, unqueued, with the buffers that have been under way longest first.
GC_ERROR CDefaultStream::MoveQueues(uint32_t mask, uint32_t targetBit, int mode) {
    BufferQueue& target = GetQueue(targetBit);
    GC_ERROR result = GC_ERR_SUCCESS;
    static constexpr uint32_t kAppendOrder[] = {kOutput, kToFill, kInput, kUnqueued};
    static constexpr uint32_t kPrependOrder[] = {kUnqueued, kInput, kToFill, kOutput};
    const auto& order = mode == 1 ? kAppendOrder : kPrependOrder;
    for (const uint32_t bit : order) {
        // Skipping the target lets a caller name all queues in the mask, as the discard of
        // everything does, without moving a queue into itself.
        if ((mask & bit) == 0 || bit == targetBit) continue;
        // The to-fill queue is emptied through its own call, the only step here that can report a
        // failure. It occurs at most once per run, so result is never overwritten, and the
        // remaining queues are still moved after a failure.
        if (bit == kToFill) {
            result = FlushToFillQueue(targetBit, mode);
        } else if (mode == 1) {
            target.TakeAllToBack(GetQueue(bit));
        } else {
            target.TakeAllToFront(GetQueue(bit));
        }
    }
    return result;
}

// ---- buffers and queues ----------------------------------------------------------------------

GC_ERROR CDefaultStream::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate,
                                        BUFFER_HANDLE* phBuffer) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    *phBuffer = nullptr;
    // While grabbing, new buffers are accepted only if the announce-anytime register has been set.
    if (m_grabbing && !m_announceAnytime) return GC_ERR_BUSY;
    // The same consumer memory must not back two buffers. Null is exempt because it asks the
    // producer to allocate, and that may happen any number of times.
    if (pBuffer != nullptr) {
        for (const auto& b : m_buffers) {
            if (b->GetBase() == pBuffer) return GC_ERR_RESOURCE_IN_USE;
        }
    }
    // A new object is made only when the pool is empty, and its index is its position in
    // m_buffers. If buffers 0, 1 and 2 are announced and 1 is revoked, the next announcement
    // reuses object 1 and the vector stays at three entries.
    if (m_freePool.Empty()) {
        auto created = CreateBuffer(m_buffers.size());
        if (!created) return GC_ERR_ERROR;
        m_buffers.push_back(created);
        m_freePool.MoveToBack(created.get());
    }
    // The buffer stays in the pool until every step that can fail has succeeded, so a failed Init
    // or hook leaves it there for the next announcement.
    CQueueableStreamBuffer* buffer = m_freePool.first;
    GC_ERROR rc = buffer->Init(iSize, pBuffer, pPrivate);
    if (rc != GC_ERR_SUCCESS) return rc;
    rc = AnnounceBufferHook(buffer);
    if (rc != GC_ERR_SUCCESS) {
        buffer->Reset();
        return rc;
    }
    // From here on the buffer counts as announced: AnnouncedBuffer accepts it, and it can be
    // queued or revoked.
    m_unqueued.MoveToBack(buffer);
    const BUFFER_HANDLE h = MakeBufferHandle(buffer->GetIndex());
    *phBuffer = h;
    buffer->SetHandle(h);
    return GC_ERR_SUCCESS;
}

// A null address tells AnnounceBuffer that the producer provides the memory.
GC_ERROR CDefaultStream::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate,
                                                BUFFER_HANDLE* phBuffer) {
    return AnnounceBuffer(nullptr, iSize, pPrivate, phBuffer);
}

GC_ERROR CDefaultStream::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    CQueueableStreamBuffer* buffer = BufferAt(BufferIndexFromHandle(hBuffer));
    if (buffer == nullptr) return GC_ERR_INVALID_HANDLE;
    // Only an unqueued buffer can be revoked; one still in input, to-fill or output must be
    // flushed or retrieved first. A buffer that is already revoked sits in the free pool and is
    // answered as busy as well.
    if (!m_unqueued.Contains(buffer)) return GC_ERR_BUSY;
    const GC_ERROR rc = RevokeBufferHook(buffer);
    if (rc != GC_ERR_SUCCESS) return rc;
    // Both results are read before Reset, which prepares the object for reuse. Producer memory is
    // reported as null, since the consumer has nothing to free.
    if (ppPrivate) *ppPrivate = buffer->GetUserPointer();
    if (ppBuffer) *ppBuffer = buffer->IsProducerAllocated() ? nullptr : buffer->GetBase();
    buffer->Reset();
    m_freePool.MoveToBack(buffer);
    return GC_ERR_SUCCESS;
}

// iIndex counts announced buffers only and is not the index inside the handle. With buffers 0, 1
// and 2 and buffer 1 revoked, iIndex 1 answers buffer 2, so these positions shift when a buffer is
// revoked.
GC_ERROR CDefaultStream::GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    uint32_t n = 0;
    for (const auto& b : m_buffers) {
        if (m_freePool.Contains(b.get())) continue;
        if (n++ == iIndex) {
            *phBuffer = b->GetHandle();
            return GC_ERR_SUCCESS;
        }
    }
    return GC_ERR_INVALID_INDEX;
}

GC_ERROR CDefaultStream::QueueBuffer(BUFFER_HANDLE hBuffer) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    CQueueableStreamBuffer* buffer = BufferAt(BufferIndexFromHandle(hBuffer));
    if (buffer == nullptr) return GC_ERR_INVALID_HANDLE;
    // A buffer that is already queued or still awaits delivery is refused here, so it cannot enter
    // the engine twice.
    if (!m_unqueued.Contains(buffer)) return GC_ERR_RESOURCE_IN_USE;
    return QueueBufferHook(buffer);
}

GC_ERROR CDefaultStream::FlushQueue(ACQ_QUEUE_TYPE iOperation) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    // The engine brings the queues up to date first, so that the moves below work on their current
    // contents.
    LowLevelUpdateQueues();
    GC_ERROR rc;
    switch (iOperation) {
        case ACQ_QUEUE_INPUT_TO_OUTPUT:
            // Appended behind the buffers already in output, to-fill ahead of input, so frames
            // already complete are still delivered first.
            return MoveQueues(kToFill | kInput, kOutput, 1);
        case ACQ_QUEUE_OUTPUT_DISCARD:
            return MoveQueues(kOutput, kUnqueued, 0);
        // Done in two steps to get a fixed order. Unqueued buffers go behind the input queue, then
        // to-fill and output go in front of it, giving output, to-fill, input, unqueued. Both
        // moves run even if the first fails, and the first failure is returned.
        case ACQ_QUEUE_ALL_TO_INPUT: {
            const GC_ERROR a = MoveQueues(kUnqueued, kInput, 1);
            const GC_ERROR b = MoveQueues(kToFill | kOutput, kInput, 0);
            LowLevelUpdateQueues();
            return a != GC_ERR_SUCCESS ? a : b;
        }
        case ACQ_QUEUE_UNQUEUED_TO_INPUT:
            rc = MoveQueues(kUnqueued, kInput, 1);
            LowLevelUpdateQueues();
            return rc;
        case ACQ_QUEUE_ALL_DISCARD:
            // Unqueued is the target as well as part of the mask; MoveQueues passes over it and
            // collects the other three in front of it.
            rc = MoveQueues(kUnqueued | kInput | kToFill | kOutput, kUnqueued, 0);
            LowLevelUpdateQueues();
            return rc;
        default:
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

// ---- acquisition -----------------------------------------------------------------------------

GC_ERROR CDefaultStream::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    // The flag stays set after the last buffer of a finite acquisition, so a new start is refused
    // until StopAcquisition has been called.
    if (m_grabbing) return GC_ERR_RESOURCE_IN_USE;
    if (iNumToAcquire == 0) return GC_ERR_INVALID_PARAMETER;
    // One announced buffer is enough, queued or not. With announce-anytime set the check is
    // dropped, because buffers can still arrive while grabbing.
    if (!m_announceAnytime && AnnouncedCount() == 0) return GC_ERR_INVALID_BUFFER;
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT) return GC_ERR_NOT_IMPLEMENTED;
    // The state is set before the hooks run, so they already see a grabbing stream with fresh
    // counters.
    m_grabbing = true;
    m_numToAcquire = iNumToAcquire;
    m_delivered = 0;
    // A start that fails leaves the stream idle, so the consumer can simply try again.
    GC_ERROR rc = PrepareAcquisition();
    if (rc != GC_ERR_SUCCESS) {
        m_grabbing = false;
        return rc;
    }
    LowLevelUpdateQueues();
    rc = StartAcquisitionHook();
    // Preparation had succeeded by this point, so it is undone here. The consumer gets the start
    // failure, and the result of the release is dropped.
    if (rc != GC_ERR_SUCCESS) {
        m_grabbing = false;
        ReleaseAcquisition();
    }
    return rc;
}

GC_ERROR CDefaultStream::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (!m_grabbing) return GC_ERR_RESOURCE_IN_USE;
    LowLevelUpdateQueues();
    // An unknown flag is refused before the state changes, so the stream goes on grabbing.
    if (iStopFlags > ACQ_STOP_FLAGS_KILL || iStopFlags < 0) return GC_ERR_NOT_IMPLEMENTED;
    m_grabbing = false;
    return StopEngine();
}

// For a finite acquisition this can run twice, first from RetrieveNewBuffer at the last buffer and
// again from StopAcquisition. The hooks therefore have to cope with an engine that is already
// stopped.
GC_ERROR CDefaultStream::StopEngine() {
    // Both hooks always run; the first failure is the answer.
    const GC_ERROR a = StopAcquisitionHook();
    const GC_ERROR b = ReleaseAcquisition();
    return a != GC_ERR_SUCCESS ? a : b;
}

// Hands out the oldest entry of the output queue as a handle and user pointer, then returns the
// buffer to unqueued. The consumer must queue it again before it can be filled again.
GC_ERROR CDefaultStream::RetrieveNewBuffer(void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    GC_ERROR rc = LowLevelUpdateQueues();
    if (rc != GC_ERR_SUCCESS) return rc;
    // Checked before the arguments, so even a size query is answered with no data while the output
    // queue is empty.
    if (m_output.Empty()) return GC_ERR_NO_DATA;
    if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
    if (pBuffer == nullptr) {
        // A size query: answer the size and leave the buffer for the next real call.
        *piSize = kNewBufferDataSize;
        return GC_ERR_SUCCESS;
    }
    // Refused before anything is counted or moved, so the buffer is still first in line for a
    // retry with enough room.
    if (*piSize < kNewBufferDataSize) return GC_ERR_BUFFER_TOO_SMALL;
    CQueueableStreamBuffer* buffer = m_output.first;
    // The layout handed to the consumer: handle in the first 8 bytes, user pointer in the next 8.
    const uint64_t data[2] = {reinterpret_cast<uint64_t>(buffer->GetHandle()),
                              reinterpret_cast<uint64_t>(buffer->GetUserPointer())};
    std::memcpy(pBuffer, data, sizeof data);
    *piSize = kNewBufferDataSize;
    ++m_delivered;
    rc = GC_ERR_SUCCESS;
    // With iNumToAcquire 3, the third delivery raises m_delivered to 3 and stops the engine. Size
    // queries and failed calls do not count towards it.
    if (m_numToAcquire != kInfiniteCount && m_numToAcquire == m_delivered) {
        // The last buffer asked for: stop the engine, but stay "grabbing" until the consumer
        // stops; that is what it expects to call next.
        LowLevelUpdateQueues();
        rc = StopEngine();
    }
    // Done even when stopping failed, because the data has already been written and the delivery
    // counted.
    m_unqueued.MoveToBack(buffer);
    return rc;
}

// ---- infos -----------------------------------------------------------------------------------

size_t CDefaultStream::QueuedCount() {
    LowLevelUpdateQueues();
    return m_toFill.count + m_input.count;
}

size_t CDefaultStream::AwaitingDeliveryCount() {
    LowLevelUpdateQueues();
    return m_output.count;
}

GC_ERROR CDefaultStream::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                 size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    switch (iInfoCmd) {
        case STREAM_INFO_ID:
        case STREAM_INFO_TLTYPE:
            // Without a record, the ID and type are answered as not implemented, like an unknown
            // command.
            if (!m_streamInfo) break;
            return m_streamInfo->GetInfo(iInfoCmd, piType, pBuffer, piSize);
            RG_INFO_CASE(STREAM_INFO_NUM_DELIVERED, UInt64, m_delivered);
            RG_INFO_CASE(STREAM_INFO_NUM_UNDERRUN, UInt64, m_underrun);
            RG_INFO_CASE(STREAM_INFO_NUM_ANNOUNCED, SizeT, AnnouncedCount());
            RG_INFO_CASE(STREAM_INFO_NUM_QUEUED, SizeT, QueuedCount());
            RG_INFO_CASE(STREAM_INFO_NUM_AWAIT_DELIVERY, SizeT, AwaitingDeliveryCount());
            // Reads the count as it stands, without the queue update that the queued and
            // awaiting-delivery counts make first.
            RG_INFO_CASE(STREAM_INFO_NUM_STARTED, UInt64, m_toFill.count);
        // Written out instead of using the macro because finding the payload size can fail, and
        // that failure has to reach the caller before anything is written.
        case STREAM_INFO_PAYLOAD_SIZE: {
            uint64_t payload = 0;
            const GC_ERROR rc = GetPayloadSize(&payload);
            if (rc != GC_ERR_SUCCESS) return rc;
            return WriteInfoSizeT(piType, pBuffer, piSize, payload, "STREAM_INFO_PAYLOAD_SIZE");
        }
            RG_INFO_CASE(STREAM_INFO_IS_GRABBING, Bool8, m_grabbing);
            RG_INFO_CASE(STREAM_INFO_DEFINES_PAYLOADSIZE, Bool8, false);
            RG_INFO_CASE(STREAM_INFO_NUM_CHUNKS_MAX, SizeT, 0);
            RG_INFO_CASE(STREAM_INFO_BUF_ANNOUNCE_MIN, SizeT, 1);
            RG_INFO_CASE(STREAM_INFO_BUF_ALIGNMENT, SizeT, 1);
        default:
            break;
    }
    return AnswerNotImplemented(piType, piSize);
}

// Common entry of the per-buffer queries: takes the lock, checks the open state and resolves the
// handle. The callable runs with the lock still held, so the buffer cannot be revoked or change
// queue through another thread's call meanwhile.
template <class Call>
GC_ERROR CDefaultStream::OnAnnouncedBuffer(BUFFER_HANDLE hBuffer, Call&& call) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    CQueueableStreamBuffer* buffer = AnnouncedBuffer(hBuffer);
    if (buffer == nullptr) return GC_ERR_INVALID_HANDLE;
    return call(*buffer);
}

GC_ERROR CDefaultStream::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return OnAnnouncedBuffer(hBuffer, [&](CQueueableStreamBuffer& buffer) {
        switch (iInfoCmd) {
            // Here a finished buffer waiting in output also counts as queued, unlike in the
            // stream's QueuedCount. Only an unqueued buffer answers false.
            RG_INFO_CASE(BUFFER_INFO_IS_QUEUED, Bool8,
                         m_input.Contains(&buffer) || m_toFill.Contains(&buffer) ||
                             m_output.Contains(&buffer));
            RG_INFO_CASE(BUFFER_INFO_IS_ACQUIRING, Bool8, m_toFill.Contains(&buffer));
            // Buffers have no type of their own; they report the one in the stream's record.
            case BUFFER_INFO_TLTYPE:
                if (!m_streamInfo) return AnswerNotImplemented(piType, piSize);
                return m_streamInfo->GetInfo(STREAM_INFO_TLTYPE, piType, pBuffer, piSize);
            default:
                return buffer.GetInfo(iInfoCmd, piType, pBuffer, piSize);
        }
    });
}

GC_ERROR CDefaultStream::GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                            size_t* piNumChunks) {
    return OnAnnouncedBuffer(hBuffer, [&](CQueueableStreamBuffer& buffer) {
        return buffer.GetChunkData(pChunkData, piNumChunks);
    });
}

GC_ERROR CDefaultStream::GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
    return OnAnnouncedBuffer(
        hBuffer, [&](CQueueableStreamBuffer& buffer) { return buffer.GetNumParts(piNumParts); });
}

GC_ERROR CDefaultStream::GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                           void* pBuffer, size_t* piSize) {
    return OnAnnouncedBuffer(hBuffer, [&](CQueueableStreamBuffer& buffer) {
        return buffer.GetBufferPartInfo(iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

std::string CDefaultStream::GetID() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return QueryInfoString(m_streamInfo, STREAM_INFO_ID, false);
}

// ---- events ----------------------------------------------------------------------------------

GC_ERROR CDefaultStream::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
    // The stream holds one new-buffer event at a time; it must be unregistered before another can
    // be registered.
    if (m_newBufferEvent) return GC_ERR_RESOURCE_IN_USE;
    auto event = std::make_shared<CEventNewBuffer>();
    // The event waits on the output queue's signal, which Open creates, and on a further handle if
    // GetNewBufferWaitHandle supplies one.
    std::vector<rg::ManualResetEventPtr> handles{m_output.signal};
    if (auto extra = GetNewBufferWaitHandle()) handles.push_back(extra);
    // The event gets a weak reference, so it does not keep the stream alive; the stream itself
    // owns the event. This needs the stream to be held by a shared_ptr.
    const GC_ERROR rc = event->InitWithSource(weak_from_this(), handles);
    if (rc != GC_ERR_SUCCESS) return rc;
    const EVENT_HANDLE h = RegisterEventHandle(event);
    *phEvent = h;
    event->SetHandle(h);
    // Stored only after initialisation and registration, so a failed attempt leaves the slot free
    // for another try.
    m_newBufferEvent = std::move(event);
    return GC_ERR_SUCCESS;
}

GC_ERROR CDefaultStream::UnregisterEvent(EVENT_TYPE iEventID) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
    if (!m_newBufferEvent) return GC_ERR_INVALID_PARAMETER;
    m_newBufferEvent->Close();
    m_newBufferEvent.reset();
    return GC_ERR_SUCCESS;
}

// ---- registers -------------------------------------------------------------------------------

void CDefaultStream::DeclareRegisters() {
    CRegisterMap& regs = m_registers;
    regs.DeclareString(kStreamIdReg, kRegisterRead, GetID().c_str(), 256, nullptr);
    regs.DeclareUInt32(kStreamTypeReg, kRegisterRead,
                       static_cast<uint32_t>(
                           QueryInfoInt32(m_streamInfo, MODULE_PRIVATE_INFO_TL_TYPE_VALUE, true)),
                       nullptr);
    regs.DeclareUInt32(kAnnouncedCountReg, kRegisterRead, 0, this);
    regs.DeclareUInt32(kHandlingModeReg, kRegisterRead, 0, this);
    regs.DeclareUInt32(kAnnounceMinReg, kRegisterRead, 1, this);
    regs.DeclareUInt32(kDeliveredReg, kRegisterRead, 0, this);
    regs.DeclareUInt32(kInputCountReg, kRegisterRead, 0, this);
    regs.DeclareUInt32(kOutputCountReg, kRegisterRead, 0, this);
    regs.DeclareUInt32(kStartedReg, kRegisterRead, 0, this);
    regs.DeclareUInt32(kPayloadSizeReg, kRegisterRead, static_cast<uint32_t>(m_payloadSize), this);
    regs.DeclareUInt32(kIsGrabbingReg, kRegisterRead, 0, this);
    regs.DeclareUInt32(kAlignmentReg, kRegisterRead, 1, this);
    regs.DeclareUInt32(kAnnounceAnytimeReg, kRegisterReadWrite, m_announceAnytime ? 1 : 0, this);
    regs.DeclareUInt32(kAutoBufferPropertiesReg, kRegisterReadWrite, m_autoBufferProperties ? 1 : 0,
                       this);
    regs.DeclareUInt32(kMaxNumBufferReg, kRegisterReadWrite, m_maxNumBuffer, this);
    regs.DeclareUInt32(kMaxBufferSizeReg, kRegisterReadWrite, m_maxBufferSize, this);
}

// Computes the value at the moment of the read and puts it in pData. False means that the address
// is not one of the live registers.
bool CDefaultStream::OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    uint32_t value;
    switch (address) {
        case kAnnouncedCountReg:
            value = static_cast<uint32_t>(AnnouncedCount());
            break;
        case kHandlingModeReg:
            value = static_cast<uint32_t>(m_bufferHandlingMode);
            break;
        case kAnnounceMinReg:
            value = 1;
            break;
        // The register is 32 bits wide while the counter has 64, so it shows the low half: after
        // 4294967297 deliveries it reads 1. The info command gives the full count.
        case kDeliveredReg:
            value = static_cast<uint32_t>(m_delivered);
            break;
        case kInputCountReg:
            value = static_cast<uint32_t>(m_toFill.count + m_input.count);
            break;
        case kOutputCountReg:
            value = static_cast<uint32_t>(m_output.count);
            break;
        // Frames in acquisition now, as STREAM_INFO_NUM_STARTED reports them: reading the register
        // must not change what it reads.
        case kStartedReg:
            value = static_cast<uint32_t>(m_toFill.count);
            break;
        case kPayloadSizeReg: {
            uint64_t payload = 0;
            // The port's guard stores the failure's text again, as the port's failure.
            const GC_ERROR rc = GetPayloadSize(&payload);
            // This callback has no error code to return, so a failure leaves as an exception.
            // m_payloadSize is assigned only afterwards and keeps its last good value.
            if (rc != GC_ERR_SUCCESS) throw std::runtime_error(FailureText(rc));
            m_payloadSize = payload;
            value = static_cast<uint32_t>(m_payloadSize);
            break;
        }
        case kIsGrabbingReg:
            value = m_grabbing ? 1 : 0;
            break;
        case kAlignmentReg:
            value = 1;
            break;
        case kAnnounceAnytimeReg:
            value = m_announceAnytime ? 1 : 0;
            break;
        case kAutoBufferPropertiesReg:
            value = m_autoBufferProperties ? 1 : 0;
            break;
        case kMaxNumBufferReg:
            value = m_maxNumBuffer;
            break;
        case kMaxBufferSizeReg:
            value = m_maxBufferSize;
            break;
        default:
            return false;
    }
    SetRegisterDataUInt32(value, pData, size);
    return true;
}

// Handles the four registers declared writable. The two switches store any nonzero value as true,
// so writing 5 reads back as 1.
bool CDefaultStream::OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    switch (address) {
        // Takes effect at the next AnnounceBuffer or StartAcquisition, the two places that consult
        // the flag.
        case kAnnounceAnytimeReg:
            m_announceAnytime = GetRegisterDataUInt32(pData, size) != 0;
            break;
        case kAutoBufferPropertiesReg:
            m_autoBufferProperties = GetRegisterDataUInt32(pData, size) != 0;
            break;
        case kMaxNumBufferReg:
            m_maxNumBuffer = GetRegisterDataUInt32(pData, size);
            break;
        case kMaxBufferSizeReg:
            m_maxBufferSize = GetRegisterDataUInt32(pData, size);
            break;
        default:
            return false;
    }
    return true;
}

// ---- life cycle ------------------------------------------------------------------------------

GC_ERROR CDefaultStream::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DeclareRegisters();
    CreatePortInfo();
    InstallNodeMapUrl(kNodeMapReg);
    // The signal starts out matching the queue: set if output already holds buffers, otherwise
    // clear.
    m_output.signal = std::make_shared<rg::ManualResetEvent>(!m_output.Empty());
    m_open = true;
    return GC_ERR_SUCCESS;
}

// Has no open check, so it also cleans up a stream that was never opened. The acquisition is
// released while the buffers still exist, and its result is ignored because closing goes on
// regardless.
void CDefaultStream::Close() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ReleaseAcquisition();
    DropEventAndBuffers();
    m_streamInfo.reset();
    // Takes the handle out of the registry, so that later lookups no longer find this stream. The
    // base Close then clears the registers, the URLs and the open flag.
    if (void* h = GetHandle()) CHandleRegistry::Instance().Remove(h);
    CDefaultModule<IStream>::Close();
}

}  // namespace rg::gentl
