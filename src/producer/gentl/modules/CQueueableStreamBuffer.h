#pragma once
// A stream buffer as the stream's queues see it: the intrusive links that chain it into exactly
// one queue, its fixed index in the stream's buffer list, and the buffer operations the stream
// calls. Only the queue primitives of BufferQueue touch the links, always under the stream lock.

#include "gentl/interfaces/IStreamBuffer.h"

#include <cstdint>

namespace rg::gentl {

struct BufferQueue;

class CQueueableStreamBuffer : public IStreamBuffer {
public:
    explicit CQueueableStreamBuffer(uint64_t index) : m_index(index) {}

    uint64_t GetIndex() const { return m_index; }
    BufferQueue* GetOwningQueue() const { return m_owner; }
    // The buffer behind this one in its queue, null at the tail.
    CQueueableStreamBuffer* NextInQueue() const { return m_next; }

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
    CQueueableStreamBuffer* m_next = nullptr;
    CQueueableStreamBuffer* m_prev = nullptr;
    BufferQueue* m_owner = nullptr;
    const uint64_t m_index;
};

}  // namespace rg::gentl
