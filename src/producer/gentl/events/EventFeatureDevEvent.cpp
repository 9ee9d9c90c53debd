/*
 * Implements the camera message event as a subclass that overrides the fetch, flush and query
 * operations of its source-bound base. The message stream does the real work: it hands out and
 * discards messages and finds the id and payload inside one. Each operation borrows the stream
 * through LockSource until it returns, so a stream closed elsewhere stays alive during the call.
 * InitFeatureDevEvent has to bind the stream first; until then the operations that need it answer
 * GC_ERR_NOT_INITIALIZED.
 */
#include "gentl/events/EventFeatureDevEvent.h"

#include "gentl/info/InfoWriters.h"

#include <cstdio>

namespace rg::gentl {

GC_ERROR CEventFeatureDevEvent::InitFeatureDevEvent(
    const std::weak_ptr<ICameraEventStream>& source,
    const std::vector<rg::ManualResetEventPtr>& handles) {
    // The base stores the source before it starts on the handles, so a waiter woken by a signal
    // can already reach the stream.
    return InitWithSource(source, handles);
}

GC_ERROR CEventFeatureDevEvent::GetDataImpl(void* pBuffer, size_t* piSize) {
    const auto source = LockSource();
    if (!source) return GC_ERR_NOT_INITIALIZED;
    // The arguments go through as they are, so the stream has to leave its message in place when
    // the buffer is null.
    return source->GetMessage(pBuffer, piSize);
}

GC_ERROR CEventFeatureDevEvent::Flush() {
    const auto source = LockSource();
    if (!source) return GC_ERR_NOT_INITIALIZED;
    return source->FlushMessages();
}

GC_ERROR CEventFeatureDevEvent::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                        void* pBuffer, size_t* piSize) {
    // Not checked for null at this point, because the event type and the fired count can be
    // answered without a stream. The other answers become 0 once it is gone.
    const auto source = LockSource();
    switch (static_cast<int32_t>(iInfoCmd)) {
    case EVENT_EVENT_TYPE:
        return WriteInfoInt32(piType, pBuffer, piSize, EVENT_REMOTE_DEVICE, "EVENT_EVENT_TYPE");
    case EVENT_NUM_IN_QUEUE:
        return WriteInfoInt32(piType, pBuffer, piSize, source && source->HasMessage() ? 1 : 0,
                              "EVENT_NUM_IN_QUEUE");
    case EVENT_NUM_FIRED:
        return WriteInfoUInt64(piType, pBuffer, piSize, FiredCount(), "EVENT_NUM_FIRED");
    case EVENT_SIZE_MAX:
    case EVENT_INFO_DATA_SIZE_MAX:
        // Both size queries share this branch: the source gets the command to tell them apart, and
        // the name passed to the writer follows it too.
        return WriteInfoSizeT(piType, pBuffer, piSize, source ? source->GetMaxSize(iInfoCmd) : 0,
                              iInfoCmd == EVENT_SIZE_MAX ? "EVENT_SIZE_MAX"
                                                         : "EVENT_INFO_DATA_SIZE_MAX");
    default:
        return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CEventFeatureDevEvent::GetDataInfo(const void* pInBuffer, size_t iInSize,
                                            EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                            void* pOutBuffer, size_t* piOutSize) {
    const auto source = LockSource();
    if (!source) return GC_ERR_NOT_INITIALIZED;
    switch (static_cast<int32_t>(iInfoCmd)) {
    case EVENT_DATA_ID: {
        const uint64_t id = source->GetEventDataInfo(2, pInBuffer, iInSize);
        char text[24];
        // Lowercase hex without a prefix or leading zeros, so 255 becomes "ff". The longest result
        // is 16 digits and the terminator, which fits in 24 bytes.
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(id));
        return WriteInfoString(piType, pOutBuffer, piOutSize, text, "EVENT_DATA_ID");
    }
    case EVENT_DATA_VALUE: {
        // The source locates the payload inside the caller's message; whatever it answers,
        // nothing outside the caller's bytes is read.
        const uint64_t begin = reinterpret_cast<uintptr_t>(pInBuffer);
        const uint64_t address = source->GetEventDataInfo(1, pInBuffer, iInSize);
        const uint64_t length = source->GetEventDataInfo(1000, pInBuffer, iInSize);
        // Each test makes the next one valid: once address is known not to lie below begin, the
        // offset can't wrap, and once the offset is within iInSize, neither can the remaining
        // space. For 32 input bytes and offset 8, a length of 24 is accepted and 25 refused.
        // Adding address and length instead could overflow.
        if (pInBuffer == nullptr || address < begin || address - begin > iInSize ||
            length > iInSize - (address - begin))
            return GC_ERR_INVALID_BUFFER;
        return WriteInfoBuffer(piType, pOutBuffer, piOutSize,
                               reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                               static_cast<size_t>(length));
    }
    // Asks the source for the same id as EVENT_DATA_ID but answers it as a number, not as text.
    case EVENT_DATA_NUMID:
        return WriteInfoUInt64(piType, pOutBuffer, piOutSize,
                               source->GetEventDataInfo(2, pInBuffer, iInSize),
                               "EVENT_DATA_NUMID");
    default:
        return AnswerNotImplemented(piType, piOutSize);
    }
}

}  // namespace rg::gentl
