#pragma once
// EVENT_NEW_BUFFER of a data stream: waits on the stream's output-queue signal and hands out
// the next filled buffer. The stream is held weakly (see CSourceBoundEvent).

#include "gentl/interfaces/IStream.h"
#include "gentl/events/SourceBoundEvent.h"

namespace rg::gentl {

class CEventNewBuffer : public CSourceBoundEvent<IStream> {
public:
    GC_ERROR InitNewBuffer(const std::weak_ptr<IStream>& stream,
                           const std::vector<rg::ManualResetEventPtr>& handles);

    GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
    GC_ERROR Flush() override;

protected:
    GC_ERROR GetDataImpl(void* pBuffer, size_t* piSize) override;
};

}  // namespace rg::gentl
