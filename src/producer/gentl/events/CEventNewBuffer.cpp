/*
 * Connects the event to a data stream: fetching and flushing are forwarded to the stream, which
 * owns the queue, while queries about fetched data are answered from the caller's bytes alone.
 * Calls that need the stream hold a strong reference until they return and answer
 * GC_ERR_NOT_INITIALIZED once it is gone. The explicit instantiation at the end has to follow the
 * specialisations.
 */
#include "gentl/events/CEventNewBuffer.h"

#include "gentl/info/InfoWriters.h"

#include <cstring>

namespace rg::gentl {

namespace {
constexpr size_t kNewBufferDataSize = 16;  // buffer handle, then user pointer
}

template <>
GC_ERROR CSourceBoundEvent<IStream>::GetDataImpl(void* pBuffer, size_t* piSize) {
    const auto stream = LockSource();
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    // Both arguments go through unchanged, so the stream has to keep the base's rule that a null
    // buffer only asks for the size.
    return stream->RetrieveNewBuffer(pBuffer, piSize);
}

template <>
GC_ERROR CSourceBoundEvent<IStream>::Flush() {
    const auto stream = LockSource();
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    return stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD);
}

template <>
GC_ERROR CSourceBoundEvent<IStream>::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                             void* pBuffer, size_t* piSize) {
    const auto stream = LockSource();
    // This check covers every command, even the event type and the fired count, which don't use
    // the stream.
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    switch (static_cast<int32_t>(iInfoCmd)) {
        RG_INFO_CASE(EVENT_EVENT_TYPE, Int32, EVENT_NEW_BUFFER);
        case EVENT_NUM_IN_QUEUE: {
            // The stream writes its answer with the same writer and trace name.
            return stream->GetInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, piType, pBuffer, piSize);
        }
            RG_INFO_CASE(EVENT_NUM_FIRED, UInt64, FiredCount());
            RG_INFO_CASE(EVENT_SIZE_MAX, SizeT, kNewBufferDataSize);
            // The size of one value taken out by GetDataInfo, not of the 16-byte pair that is
            // delivered.
            RG_INFO_CASE(EVENT_INFO_DATA_SIZE_MAX, SizeT, 8);
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

template <>
GC_ERROR CSourceBoundEvent<IStream>::GetDataInfo(const void* pInBuffer, size_t iInSize,
                                                 EVENT_DATA_INFO_CMD iInfoCmd,
                                                 INFO_DATATYPE* piType, void* pOutBuffer,
                                                 size_t* piOutSize) {
    // Checked before the command is looked at, because the first pointer is read for all of them.
    // With 7 bytes even an unknown command gets GC_ERR_INVALID_PARAMETER.
    if (iInSize < 8) return GC_ERR_INVALID_PARAMETER;
    const auto* bytes = static_cast<const unsigned char*>(pInBuffer);
    void* first = nullptr;
    // Copied rather than read through a cast, as the caller's bytes need not be aligned for a
    // pointer.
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
            // The first pointer's address as an integer, so 0x1000 is answered as 4096.
            RG_DATA_INFO_CASE(EVENT_DATA_NUMID, UInt64, reinterpret_cast<uintptr_t>(first));
        default:
            return AnswerNotImplemented(piType, piOutSize);
    }
}

template class CSourceBoundEvent<IStream>;

}  // namespace rg::gentl
