// The data-stream, buffer and event exports. Buffer handles pass to the stream unchanged; the
// stream alone interprets them.

#include "gentl/exports/ExportFrame.h"

using namespace rg::gentl;

namespace {

// Turns a flush operation into text for the trace line of DSFlushQueue. The results are string
// literals, so the pointer stays valid after the call and nobody frees it. An operation outside
// the five listed cases yields a placeholder instead of null, which a %s format could not take.
const char* QueueOperationName(ACQ_QUEUE_TYPE operation) {
    switch (operation) {
        case ACQ_QUEUE_INPUT_TO_OUTPUT:
            return "ACQ_QUEUE_INPUT_TO_OUTPUT";
        case ACQ_QUEUE_OUTPUT_DISCARD:
            return "ACQ_QUEUE_OUTPUT_DISCARD";
        case ACQ_QUEUE_ALL_TO_INPUT:
            return "ACQ_QUEUE_ALL_TO_INPUT";
        case ACQ_QUEUE_UNQUEUED_TO_INPUT:
            return "ACQ_QUEUE_UNQUEUED_TO_INPUT";
        case ACQ_QUEUE_ALL_DISCARD:
            return "ACQ_QUEUE_ALL_DISCARD";
        default:
            return "<...>";
    }
}

// Compares the address itself without reading through it, so it can be asked about a pointer that
// leads nowhere. With 64-bit pointers it matches 0xFFFFFFFFFFFFFFFF. Null does not match, which is
// why DSGetBufferInfo tests for null separately.
bool IsAllOnes(const void* p) {
    return p == reinterpret_cast<const void*>(~uintptr_t{0});
}

}  // namespace

extern "C" {

// Takes memory supplied by the caller, so pBuffer must be non-null and iSize non-zero. The handle
// is checked before the parameters: a null stream together with a null pBuffer gives
// GC_ERR_INVALID_HANDLE. A null pPrivate is accepted here and goes to the stream as it came.
GC_API GC_ERROR GC_CALLTYPE DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize,
                                             void* pPrivate, BUFFER_HANDLE* phBuffer) {
    // The trace stands outside the frame and ahead of the checks, so refused calls reach it too.
    // The width of size_t depends on the platform, hence the cast to match %llu; %p expects a void
    // pointer, hence the cast of phBuffer.
    RG_ENTRY("hDataStream=%p, pBuffer=%p, iSize=%llu, pPrivate=%p, phBuffer=%p", hDataStream,
             pBuffer, static_cast<unsigned long long>(iSize), pPrivate,
             static_cast<void*>(phBuffer));
    // __func__ is taken in the export's own body; inside the lambda it would name the lambda's
    // call operator. The lambda captures the arguments by reference, so it must not outlive this
    // call.
    return Frame(__func__, [&]() -> GC_ERROR {
        // With no system open, even a non-null stream handle is refused as invalid, before a
        // lookup is tried.
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phBuffer == nullptr || iSize == 0 || pBuffer == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupStream>(hDataStream, [&](IStream& s) {
            return s.AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer);
        });
    });
}

// A null hBuffer counts as a bad parameter here, whereas DSQueueBuffer answers it with
// GC_ERR_INVALID_HANDLE. ppBuffer and ppPrivate are not checked at this level; the stream receives
// them as given, null included.
GC_API GC_ERROR GC_CALLTYPE DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                           void** ppBuffer, void** ppPrivate) {
    RG_ENTRY("hDataStream=%p, hBuffer=%p", hDataStream, hBuffer);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (hBuffer == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupStream>(
            hDataStream, [&](IStream& s) { return s.RevokeBuffer(hBuffer, ppBuffer, ppPrivate); });
    });
}

GC_API GC_ERROR GC_CALLTYPE DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    RG_ENTRY("hDataStream=%p, hBuffer=%p", hDataStream, hBuffer);
    return Frame(__func__, [&]() -> GC_ERROR {
        // The three conditions share one answer, so the caller cannot tell from the code whether
        // the system, the stream or the buffer handle was missing.
        if (NoSystemOpen() || hDataStream == nullptr || hBuffer == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return On<LookupStream>(hDataStream, [&](IStream& s) { return s.QueueBuffer(hBuffer); });
    });
}

// The operation is not validated at this level. A value that QueueOperationName does not know is
// still handed to the stream, whose result decides.
GC_API GC_ERROR GC_CALLTYPE DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    RG_ENTRY("hDataStream=%p, iOperation=%d:%s", hDataStream, iOperation,
             QueueOperationName(iOperation));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return On<LookupStream>(hDataStream, [&](IStream& s) { return s.FlushQueue(iOperation); });
    });
}

// Neither the flags nor the count is tested here: a count of zero reaches the stream like any
// other value.
GC_API GC_ERROR GC_CALLTYPE DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                               uint64_t iNumToAcquire) {
    RG_ENTRY("hDataStream=%p, iStartFlags%d, iNumToAcquire=%llu", hDataStream, iStartFlags,
             static_cast<unsigned long long>(iNumToAcquire));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return On<LookupStream>(hDataStream, [&](IStream& s) {
            return s.StartAcquisition(iStartFlags, iNumToAcquire);
        });
    });
}

// This level keeps no acquisition state, so a stop without a preceding start is passed on as well
// and the stream has to answer it.
GC_API GC_ERROR GC_CALLTYPE DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
    RG_ENTRY("hDataStream=%p, iStopFlags=%d", hDataStream, iStopFlags);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return On<LookupStream>(hDataStream,
                                [&](IStream& s) { return s.StopAcquisition(iStopFlags); });
    });
}

GC_API GC_ERROR GC_CALLTYPE DSClose(DS_HANDLE hDataStream) {
    RG_ENTRY("hDataStream=%p", hDataStream);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // Closing goes through the owner. The first lambda fetches the parent handle from the
        // stream, and the second runs on the device found for it and closes the stream by id.
        // Closing the stream object directly would bypass the device's CloseDataStream.
        return OnParentOf<LookupStream, LookupDevice>(
            hDataStream, [](auto& stream) { return stream.GetParent(); },
            [&](auto& device, const char* id) { return device.CloseDataStream(id); });
    });
}

GC_API GC_ERROR GC_CALLTYPE DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                            BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                            void* pBuffer, size_t* piSize) {
    RG_ENTRY("hDataStream=%p, hBuffer=%p, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p",
             hDataStream, hBuffer, iInfoCmd, static_cast<void*>(piType), pBuffer,
             static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // A null test alone would let an address with all bits set through to the stream, so both
        // pointers are tested for that too. DSGetInfo and DSGetBufferPartInfo test for null alone;
        // sharing one check among them would change what they accept. hBuffer and pBuffer pass
        // unchecked.
        if (piType == nullptr || piSize == nullptr || IsAllOnes(piType) || IsAllOnes(piSize)) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupStream>(hDataStream, [&](IStream& s) {
            return s.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
        });
    });
}

// Counterpart of DSAnnounceBuffer for callers without memory of their own: there is no pBuffer to
// check, and the stream gets just the size. The size must still be non-zero.
GC_API GC_ERROR GC_CALLTYPE DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize,
                                                     void* pPrivate, BUFFER_HANDLE* phBuffer) {
    // The traced size is cut to its low 32 bits, while the stream receives the full value. Where
    // size_t has 64 bits, a request for 4294967312 bytes is traced as 16.
    RG_ENTRY("hDataStream=%p, iSize=%lu, pPrivate=%p, phBuffer=%p", hDataStream,
             static_cast<unsigned long>(static_cast<uint32_t>(iSize)), pPrivate,
             static_cast<void*>(phBuffer));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phBuffer == nullptr || iSize == 0) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupStream>(hDataStream, [&](IStream& s) {
            return s.AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex,
                                          BUFFER_HANDLE* phBuffer) {
    // The index is traced as a signed number, so 4294967295 appears as -1. The stream gets the
    // unsigned value.
    RG_ENTRY("hDataStream=%p, iIndex=%d, phBuffer=%p", hDataStream, static_cast<int>(iIndex),
             static_cast<void*>(phBuffer));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phBuffer == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The index has no range check here, as this level does not know how many buffers are
        // announced; the stream judges it.
        return On<LookupStream>(hDataStream,
                                [&](IStream& s) { return s.GetBufferID(iIndex, phBuffer); });
    });
}

GC_API GC_ERROR GC_CALLTYPE DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    RG_ENTRY("hDataStream=%p, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hDataStream, iInfoCmd,
             static_cast<void*>(piType), pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // The type and size pointers are required, but pBuffer may be null and is passed on like
        // that.
        if (piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupStream>(
            hDataStream, [&](IStream& s) { return s.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
    });
}

// Performs the lookup and the guarded call itself instead of using On, because it has to look at
// the chunk count after the call and must know whether the stream returned or threw. A null
// pChunkData is let through to the stream.
GC_API GC_ERROR GC_CALLTYPE DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                 SINGLE_CHUNK_DATA* pChunkData,
                                                 size_t* piNumChunks) {
    RG_ENTRY("hDataStream=%p, hBuffer=%p, pChunkData=%p, piNumChunks=%p", hDataStream, hBuffer,
             static_cast<void*>(pChunkData), static_cast<void*>(piNumChunks));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // This check also protects the read of the count at the end, which happens outside
        // Guarded.
        if (piNumChunks == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        auto stream = LookupStream(hDataStream);
        if (!stream) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // Starts as true and is cleared once the stream call has returned. If the call throws, the
        // clearing line is skipped and the flag stays true, which tells an exception from an error
        // code that the stream returned.
        bool threw = true;
        const GC_ERROR r = Guarded([&]() -> GC_ERROR {
            const GC_ERROR result = stream->GetBufferChunkData(hBuffer, pChunkData, piNumChunks);
            threw = false;
            return Complete(result);
        });
        // An error the stream returned itself goes out unchanged, without a look at the count. A
        // success goes on to the count: 0 chunks turn it into GC_ERR_NO_DATA, while 3 chunks leave
        // it a success.
        if (r != GC_ERR_SUCCESS && !threw) {
            return r;
        }
        // A buffer without chunks has no data to work on, also when the query succeeded.
        return *piNumChunks == 0 ? Reject(GC_ERR_NO_DATA) : r;
    });
}

GC_API GC_ERROR GC_CALLTYPE DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
    RG_ENTRY("hDataStream=%p, phDevice=%p", hDataStream, static_cast<void*>(phDevice));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (phDevice == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // The handle is written inside the lambda, once the stream has been found, so the
        // rejections above leave the caller's variable untouched. What is handed out is the same
        // parent handle that DSClose uses to find the device.
        return On<LookupStream>(hDataStream, [&](auto& stream) {
            *phDevice = stream.GetParent();
            return GC_ERR_SUCCESS;
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                uint32_t* piNumParts) {
    RG_ENTRY("hDataStream=%p, hBuffer=%p, piNumParts=%p", hDataStream, hBuffer,
             static_cast<void*>(piNumParts));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // The buffer handle is not tested, so a null hBuffer is left to the stream; the output
        // pointer has to be valid for the answer.
        if (piNumParts == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupStream>(
            hDataStream, [&](IStream& s) { return s.GetNumBufferParts(hBuffer, piNumParts); });
    });
}

// Follows DSGetBufferInfo with a part index added. The index is not compared with the result of
// DSGetNumBufferParts here, so a part number that is too high is for the stream to refuse.
GC_API GC_ERROR GC_CALLTYPE DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                                                INFO_DATATYPE* piType, void* pBuffer,
                                                size_t* piSize) {
    RG_ENTRY(
        "hDataStream=%p, hBuffer=%p, iPartIndex=%d, iInfoCmd=%d, piType=%p, pBuffer=%p, "
        "piSize=%p",
        hDataStream, hBuffer, static_cast<int>(iPartIndex), iInfoCmd, static_cast<void*>(piType),
        pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (NoSystemOpen() || hDataStream == nullptr) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        if (piType == nullptr || piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupStream>(hDataStream, [&](IStream& s) {
            return s.GetBufferPartInfo(hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
        });
    });
}

GC_API GC_ERROR GC_CALLTYPE EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize,
                                         uint64_t iTimeout) {
    RG_ENTRY("hEvent=%p, pBuffer=%p, piSize=%p, iTimeout=%llu", hEvent, pBuffer,
             static_cast<void*>(piSize), static_cast<unsigned long long>(iTimeout));
    return Frame(__func__, [&]() -> GC_ERROR {
        // Event exports need an open system just as the stream exports do; without one, a non-null
        // event handle is still answered as invalid.
        if (hEvent == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // The size pointer is required even when pBuffer is null, since pBuffer itself is not
        // tested and goes to the event as given.
        if (piSize == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        // Holds the event for the whole wait and nothing else: kill, flush and the stream stay
        // reachable from other threads.
        return On<LookupEvent>(hEvent,
                               [&](IEvent& e) { return e.GetData(pBuffer, piSize, iTimeout); });
    });
}

GC_API GC_ERROR GC_CALLTYPE EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    RG_ENTRY("hEvent=%p, iInfoCmd=%d, piType=%p, pBuffer=%p, piSize=%p", hEvent, iInfoCmd,
             static_cast<void*>(piType), pBuffer, static_cast<void*>(piSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (hEvent == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // Both output pointers are required, whichever command is asked for; the command itself is
        // judged by the event.
        if (piSize == nullptr || piType == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupEvent>(
            hEvent, [&](IEvent& e) { return e.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
    });
}

// Has no parameters to check beyond the handle, and the event's own result is what On receives.
GC_API GC_ERROR GC_CALLTYPE EventFlush(EVENT_HANDLE hEvent) {
    RG_ENTRY("hEvent=%p", hEvent);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (hEvent == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return On<LookupEvent>(hEvent, [&](IEvent& e) { return e.Flush(); });
    });
}

// Reads a value out of event data the caller already holds, passed in as pInBuffer, so it does not
// wait and takes no timeout. The event object is still needed, because it does the interpreting.
GC_API GC_ERROR GC_CALLTYPE EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer,
                                             size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                             INFO_DATATYPE* piType, void* pOutBuffer,
                                             size_t* piOutSize) {
    RG_ENTRY(
        "hEvent=%p, pInBuffer=%p, iInSize=%lu, iInfoCmd=%d, piType=%p, pOutBuffer=%p, "
        "piOutSize=%p",
        hEvent, pInBuffer, static_cast<unsigned long>(static_cast<uint32_t>(iInSize)), iInfoCmd,
        static_cast<void*>(piType), pOutBuffer, static_cast<void*>(piOutSize));
    return Frame(__func__, [&]() -> GC_ERROR {
        if (hEvent == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        // Input data must be present in both senses: a valid pInBuffer with iInSize 0 is refused
        // just like a null pointer. pOutBuffer is left out of the test and may be null.
        if (piOutSize == nullptr || pInBuffer == nullptr || iInSize == 0 || piType == nullptr) {
            return Reject(GC_ERR_INVALID_PARAMETER);
        }
        return On<LookupEvent>(hEvent, [&](IEvent& e) {
            return e.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
        });
    });
}

// Works on the event found by the same lookup as EventGetData, so another thread can call it with
// a handle on which a wait is in progress.
GC_API GC_ERROR GC_CALLTYPE EventKill(EVENT_HANDLE hEvent) {
    RG_ENTRY("hEvent=%p", hEvent);
    return Frame(__func__, [&]() -> GC_ERROR {
        if (hEvent == nullptr || NoSystemOpen()) {
            return Reject(GC_ERR_INVALID_HANDLE);
        }
        return On<LookupEvent>(hEvent, [&](IEvent& e) { return e.Kill(); });
    });
}

}  // extern "C"
