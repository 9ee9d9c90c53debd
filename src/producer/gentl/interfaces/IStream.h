/*
 * Contract for a stream that moves image buffers between the consumer and the acquisition. A
 * buffer is announced to get its handle, queued to be filled, delivered through RetrieveNewBuffer
 * and queued again or revoked. The remaining queries describe the stream, one buffer, its chunks
 * or its parts.
 */
#pragma once
#include <string>

#include "gentl/interfaces/IModule.h"

namespace rg::gentl {

// Data-stream module (DS_HANDLE). Buffer handles are interpreted by the stream alone.
class IStream : public IModule {
public:
    virtual GC_ERROR Open() = 0;
    virtual void Close() = 0;
    // The producer provides the memory here, so the consumer gets only a handle and must not free
    // the buffer itself.
    virtual GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate,
                                            BUFFER_HANDLE* phBuffer) = 0;
    // The memory stays the consumer's and must remain valid until RevokeBuffer has given it back.
    virtual GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate,
                                    BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) = 0;
    virtual GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) = 0;
    virtual GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) = 0;
    virtual GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) = 0;
    // iNumToAcquire limits how many buffers are acquired; GENTL_INFINITE keeps the acquisition
    // running until StopAcquisition.
    virtual GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) = 0;
    virtual GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) = 0;
    virtual GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                   INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                        size_t* piNumChunks) = 0;
    // Fills the EVENT_NEW_BUFFER data of the next delivered buffer.
    virtual GC_ERROR RetrieveNewBuffer(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) = 0;
    virtual GC_ERROR GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                       BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) = 0;
    virtual std::string GetID() = 0;
};

}  // namespace rg::gentl
