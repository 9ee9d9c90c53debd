/*
 * Implements the new-buffer event as a subclass that forwards fetching and flushing to a data
 * stream and decodes the 16-byte result for the consumer. The stream keeps the queue; the event
 * holds it weakly and takes a strong reference for each call that needs it. InitNewBuffer has to
 * bind the stream before data can be fetched. GetDataInfo uses nothing but the caller's bytes, so
 * data fetched earlier can still be decoded after the stream is gone.
 */
#include "gentl/events/EventNewBuffer.h"

#include "gentl/info/InfoWriters.h"

#include <cstring>

namespace rg::gentl {

namespace {
constexpr size_t kNewBufferDataSize = 16;  // buffer handle, then user pointer
}

GC_ERROR CEventNewBuffer::InitNewBuffer(const std::weak_ptr<IStream>& stream,
                                        const std::vector<rg::ManualResetEventPtr>& handles) {
    // Binds the stream first and then passes the handles to the base, so no wait begins on them
    // while the source is still unset.
    return InitWithSource(stream, handles);
}

GC_ERROR CEventNewBuffer::GetDataImpl(void* pBuffer, size_t* piSize) {
    const auto stream = LockSource();
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    // The stream sees a null buffer as such and must then answer the size without giving up the
    // data.
    return stream->RetrieveNewBuffer(pBuffer, piSize);
}

GC_ERROR CEventNewBuffer::Flush() {
    const auto stream = LockSource();
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    return stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD);
}

GC_ERROR CEventNewBuffer::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize) {
    const auto stream = LockSource();
    // Applies to all commands, so a closed event no longer answers even its type or fired count
    // here.
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    switch (static_cast<int32_t>(iInfoCmd)) {
    case EVENT_EVENT_TYPE:
        return WriteInfoInt32(piType, pBuffer, piSize, EVENT_NEW_BUFFER, "EVENT_EVENT_TYPE");
    case EVENT_NUM_IN_QUEUE: {
        // The stream writes its answer with the same writer and trace name.
        return stream->GetInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, piType, pBuffer, piSize);
    }
    case EVENT_NUM_FIRED:
        return WriteInfoUInt64(piType, pBuffer, piSize, FiredCount(), "EVENT_NUM_FIRED");
    case EVENT_SIZE_MAX:
        return WriteInfoSizeT(piType, pBuffer, piSize, kNewBufferDataSize, "EVENT_SIZE_MAX");
    case EVENT_INFO_DATA_SIZE_MAX:
        // One decoded value is 8 bytes, half of the pair reported by EVENT_SIZE_MAX.
        return WriteInfoSizeT(piType, pBuffer, piSize, 8, "EVENT_INFO_DATA_SIZE_MAX");
    default:
        return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CEventNewBuffer::GetDataInfo(const void* pInBuffer, size_t iInSize,
                                      EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pOutBuffer, size_t* piOutSize) {
    // Guards the copy of the first pointer below, which happens whatever the command is. An input
    // of 8 to 15 bytes is enough for the id queries but not for EVENT_DATA_VALUE.
    if (iInSize < 8) return GC_ERR_INVALID_PARAMETER;
    const auto* bytes = static_cast<const unsigned char*>(pInBuffer);
    void* first = nullptr;
    // memcpy puts no alignment demand on the caller's buffer, which a cast to a pointer type
    // would.
    std::memcpy(&first, bytes, sizeof first);
    switch (static_cast<int32_t>(iInfoCmd)) {
    case EVENT_DATA_ID:
        return WriteInfoPointer(piType, pOutBuffer, piOutSize, first, "-");
    case EVENT_DATA_VALUE: {
        // The user pointer is the second 8 bytes: the caller's data must hold them.
        if (iInSize < kNewBufferDataSize) return GC_ERR_INVALID_PARAMETER;
        void* second = nullptr;
        std::memcpy(&second, bytes + 8, sizeof second);
        return WriteInfoPointer(piType, pOutBuffer, piOutSize, second, "-");
    }
    // Reads the same leading 8 bytes as EVENT_DATA_ID, but as an integer in the machine's byte
    // order: on a little-endian machine, a byte 0x10 followed by seven zeros gives 16.
    case EVENT_DATA_NUMID: {
        uint64_t id = 0;
        std::memcpy(&id, bytes, sizeof id);
        return WriteInfoUInt64(piType, pOutBuffer, piOutSize, id, "EVENT_DATA_NUMID");
    }
    default:
        return AnswerNotImplemented(piType, piOutSize);
    }
}

}  // namespace rg::gentl
