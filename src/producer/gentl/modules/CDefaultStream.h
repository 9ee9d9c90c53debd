#pragma once
// The generic data-stream module: owns its buffers and moves them through the free pool and
// the four GenTL queues (unqueued, input, to-fill, output), delivers filled buffers as
// EVENT_NEW_BUFFER data, counts, answers the stream infos and serves the framework part of the
// stream node map. The acquisition engine is a subclass: it implements the hooks below and
// moves buffers input -> to-fill -> output while holding the module lock.

#include "gentl/modules/BufferQueue.h"
#include "gentl/modules/CDefaultModule.h"
#include "gentl/interfaces/IDevice.h"
#include "gentl/interfaces/IInterface.h"
#include "gentl/interfaces/IStream.h"
#include "gentl/modules/ModuleListEntry.h"
#include "gentl/info/InfoQueries.h"
#include "gentl/modules/CQueueableStreamBuffer.h"
#include "platform/ManualResetEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rg::gentl {

template <class Source>
class CSourceBoundEvent;
using CEventNewBuffer = CSourceBoundEvent<IStream>;

class CDefaultStream : public CDefaultModule<IStream>,
                       public IRegisterSpace,
                       public std::enable_shared_from_this<CDefaultStream> {
public:
    // Queue bits, as the engine hooks and MoveQueues name the queues.
    static constexpr uint32_t kUnqueued = 1, kInput = 2, kToFill = 4, kOutput = 8;
    static constexpr uint64_t kNoIndex = UINT64_MAX;

    CDefaultStream(std::shared_ptr<IEnumerationInfo> streamInfo, void* hParent);
    ~CDefaultStream() override;

    // IStream
    GC_ERROR Open() override;
    void Close() override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate,
                            BUFFER_HANDLE* phBuffer) override;
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) override;
    GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) override;
    GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                           void* pBuffer, size_t* piSize) override;
    GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                size_t* piNumChunks) override;
    GC_ERROR RetrieveNewBuffer(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) override;
    GC_ERROR GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                               BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize) override;
    std::string GetID() override;

    // IEventSource: EVENT_NEW_BUFFER only.
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;

    // IRegisterSpace
    bool OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) override;
    bool OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) override;

    // Framework operations the engine may override or call.
    virtual BUFFER_HANDLE MakeBufferHandle(uint64_t index);
    // The list index a handle names, or kNoIndex. Compared unsigned against the list length
    // by every caller, so no handle value can become a negative index.
    virtual uint64_t BufferIndexFromHandle(BUFFER_HANDLE hBuffer);
    virtual GC_ERROR MoveQueues(uint32_t mask, uint32_t targetBit, int mode);
    virtual BufferQueue& GetQueue(uint32_t bit);

    void CreatePortInfo() override = 0;

    // Engine hooks.
    virtual std::shared_ptr<CQueueableStreamBuffer> CreateBuffer(uint64_t index) = 0;
    virtual GC_ERROR PrepareAcquisition() = 0;
    virtual GC_ERROR FlushToFillQueue(uint32_t targetBit, int mode) = 0;
    virtual GC_ERROR ReleaseAcquisition() = 0;
    virtual GC_ERROR StartAcquisitionHook() = 0;
    virtual GC_ERROR StopAcquisitionHook() = 0;
    virtual GC_ERROR AnnounceBufferHook(CQueueableStreamBuffer* pBuffer) = 0;
    virtual GC_ERROR RevokeBufferHook(CQueueableStreamBuffer* pBuffer) = 0;
    virtual GC_ERROR QueueBufferHook(CQueueableStreamBuffer* pBuffer) = 0;
    virtual rg::ManualResetEventPtr GetNewBufferWaitHandle() = 0;
    virtual GC_ERROR LowLevelUpdateQueues() = 0;
    // The payload size into `size`; on failure, the error stored with its text (or -10001 for
    // one the engine stored), and `size` untouched: a size that may be wrong is never reported.
    [[nodiscard]] virtual GC_ERROR GetPayloadSize(uint64_t* size) = 0;

protected:
    // The stream's buffer whose list index is index, or null.
    CQueueableStreamBuffer* BufferAt(uint64_t index) const;
    size_t BufferCount() const { return m_buffers.size(); }
    bool IsGrabbing() const { return m_grabbing; }
    uint64_t NumToAcquire() const { return m_numToAcquire; }
    uint64_t NumDelivered() const { return m_delivered; }
    bool AutoBufferProperties() const { return m_autoBufferProperties; }
    uint32_t MaxNumBuffer() const { return m_maxNumBuffer; }
    uint32_t MaxBufferSize() const { return m_maxBufferSize; }

    BufferQueue m_freePool;
    BufferQueue m_unqueued;
    BufferQueue m_output;
    BufferQueue m_input;
    BufferQueue m_toFill;

private:
    // The announced buffer a handle names; null when the handle names none of ours or the
    // buffer sits in the free pool.
    CQueueableStreamBuffer* AnnouncedBuffer(BUFFER_HANDLE hBuffer);
    // The buffer queries: under the module lock, on an open stream, for an announced buffer
    // (else GC_ERR_NOT_INITIALIZED or GC_ERR_INVALID_HANDLE).
    template <class Call>
    GC_ERROR OnAnnouncedBuffer(BUFFER_HANDLE hBuffer, Call&& call);
    uint64_t AnnouncedCount() const;
    // Buffers queued for acquisition, and filled buffers awaiting delivery, after the
    // implementation has moved what it finished.
    size_t QueuedCount();
    size_t AwaitingDeliveryCount();
    // Stops the engine: StopAcquisitionHook, then ReleaseAcquisition.
    GC_ERROR StopEngine();
    // Closes the new-buffer event, empties every queue and releases the buffers.
    void DropEventAndBuffers();
    void DeclareRegisters();

    std::shared_ptr<IEnumerationInfo> m_streamInfo;
    std::vector<std::shared_ptr<CQueueableStreamBuffer>> m_buffers;
    uint64_t m_numToAcquire = 0;
    uint64_t m_payloadSize = 0;
    uint64_t m_delivered = 0;
    uint64_t m_underrun = 0;
    uint64_t m_bufferHandlingMode = 0;
    bool m_grabbing = false;
    bool m_announceAnytime = false;
    bool m_autoBufferProperties = true;
    uint32_t m_maxNumBuffer = 100;
    uint32_t m_maxBufferSize = 1;
    std::shared_ptr<CEventNewBuffer> m_newBufferEvent;
};

}  // namespace rg::gentl
