/*
 * Supplies the source-dependent operations of the event for a camera message stream: fetching a
 * message, discarding waiting ones, and answering queries about the event or about a message
 * already fetched. Each operation turns the weak source into a strong reference held until it
 * returns, so the stream can't be destroyed halfway through a call. The members are explicit
 * specialisations of the template, and the instantiation at the end has to follow them.
 */
#include "gentl/events/CEventFeatureDevEvent.h"

#include "gentl/info/InfoWriters.h"

#include <cstdio>

namespace rg::gentl {

template <>
GC_ERROR CSourceBoundEvent<ICameraEventStream>::GetDataImpl(void* pBuffer, size_t* piSize) {
    const auto source = LockSource();
    if (!source) return GC_ERR_NOT_INITIALIZED;
    return source->GetMessage(pBuffer, piSize);
}

template <>
GC_ERROR CSourceBoundEvent<ICameraEventStream>::Flush() {
    const auto source = LockSource();
    if (!source) return GC_ERR_NOT_INITIALIZED;
    return source->FlushMessages();
}

template <>
GC_ERROR CSourceBoundEvent<ICameraEventStream>::GetInfo(EVENT_INFO_CMD iInfoCmd,
                                                        INFO_DATATYPE* piType, void* pBuffer,
                                                        size_t* piSize) {
    // A missing source is no error here: the event type and the fired count don't depend on it,
    // and the queue and size answers fall back to 0.
    const auto source = LockSource();
    switch (static_cast<int32_t>(iInfoCmd)) {
        RG_INFO_CASE(EVENT_EVENT_TYPE, Int32, EVENT_REMOTE_DEVICE);
        RG_INFO_CASE(EVENT_NUM_IN_QUEUE, Int32, source && source->HasMessage() ? 1 : 0);
        RG_INFO_CASE(EVENT_NUM_FIRED, UInt64, FiredCount());
        // The command is passed on, so the source can tell the two size queries apart.
        RG_INFO_CASE(EVENT_SIZE_MAX, SizeT, source ? source->GetMaxSize(iInfoCmd) : 0);
        RG_INFO_CASE(EVENT_INFO_DATA_SIZE_MAX, SizeT, source ? source->GetMaxSize(iInfoCmd) : 0);
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

template <>
GC_ERROR CSourceBoundEvent<ICameraEventStream>::GetDataInfo(const void* pInBuffer, size_t iInSize,
                                                            EVENT_DATA_INFO_CMD iInfoCmd,
                                                            INFO_DATATYPE* piType, void* pOutBuffer,
                                                            size_t* piOutSize) {
    const auto source = LockSource();
    if (!source) return GC_ERR_NOT_INITIALIZED;
    switch (static_cast<int32_t>(iInfoCmd)) {
        case EVENT_DATA_ID: {
            const uint64_t id = source->GetEventDataInfo(2, pInBuffer, iInSize);
            // A 64-bit value needs at most 16 hex digits and a terminator, so 24 bytes are enough.
            // The text is lowercase without a prefix: 26 becomes "1a".
            char text[24];
            std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(id));
            return WriteInfoString(piType, pOutBuffer, piOutSize, text, "EVENT_DATA_ID");
        }
        case EVENT_DATA_VALUE: {
            // The source locates the payload inside the caller's message; whatever it answers,
            // nothing outside the caller's bytes is read.
            const uint64_t begin = reinterpret_cast<uintptr_t>(pInBuffer);
            const uint64_t address = source->GetEventDataInfo(1, pInBuffer, iInSize);
            const uint64_t length = source->GetEventDataInfo(1000, pInBuffer, iInSize);
            // The order matters: address is compared with begin before the subtraction, and the
            // offset with iInSize before it is taken off, so neither difference wraps. With 64
            // input bytes and a payload at offset 16, a length of 48 passes and 49 is rejected.
            if (pInBuffer == nullptr || address < begin || address - begin > iInSize ||
                length > iInSize - (address - begin))
                return GC_ERR_INVALID_BUFFER;
            return WriteInfoBuffer(piType, pOutBuffer, piOutSize,
                                   reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                                   static_cast<size_t>(length));
        }
            // The same id that EVENT_DATA_ID gives as hex text, here as a number.
            RG_DATA_INFO_CASE(EVENT_DATA_NUMID, UInt64,
                              source->GetEventDataInfo(2, pInBuffer, iInSize));
        default:
            return AnswerNotImplemented(piType, piOutSize);
    }
}

template class CSourceBoundEvent<ICameraEventStream>;

}  // namespace rg::gentl
