/*
 * Contract for waiting on events: GetData waits up to iTimeout for an event and copies its data
 * out, GetDataInfo picks single values out of such a copy, and Kill ends a wait that is in
 * progress.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include "GenTL.h"

namespace rg::gentl {

// GenTL event object (EVENT_HANDLE).
class IEvent {
public:
    virtual ~IEvent() = default;
    virtual GC_ERROR GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
    virtual GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) = 0;
    virtual GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize,
                                 EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                 void* pOutBuffer, size_t* piOutSize) = 0;
    virtual GC_ERROR Flush() = 0;
    virtual GC_ERROR Kill() = 0;
};

}  // namespace rg::gentl
