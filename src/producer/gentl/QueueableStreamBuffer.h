#pragma once
// A stream buffer as the stream's queues see it: the intrusive links that chain it into exactly
// one queue, its fixed index in the stream's buffer list, and the buffer operations the stream
// calls. Only the queue primitives of BufferQueue touch the links, always under the stream lock.

#include "IStreamBuffer.h"

#include <cstdint>

namespace rg::gentl {

struct BufferQueue;

class CQueueableStreamBuffer : public IStreamBuffer {
public:
    explicit CQueueableStreamBuffer(uint64_t index) : index_(index) {}

    uint64_t GetIndex() const { return index_; }
    BufferQueue* GetOwningQueue() const { return owner_; }
    // The buffer behind this one in its queue, null at the tail.
    CQueueableStreamBuffer* NextInQueue() const { return next_; }

    virtual GC_ERROR Init(size_t size, void* pData, void* pPrivate) = 0;
    virtual void Reset() = 0;
    virtual GC_ERROR GetInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) = 0;
    virtual GC_ERROR GetChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = 0;
    virtual GC_ERROR GetNumParts(uint32_t* piNumParts) = 0;
    virtual GC_ERROR GetBufferPartInfo(uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual void* GetBase() = 0;
    virtual void* GetUserPointer() = 0;
    virtual bool IsProducerAllocated() = 0;
    virtual void ResetInfo() = 0;

private:
    friend struct BufferQueue;
    CQueueableStreamBuffer* next_ = nullptr;
    CQueueableStreamBuffer* prev_ = nullptr;
    BufferQueue* owner_ = nullptr;
    const uint64_t index_;
};

}  // namespace rg::gentl
