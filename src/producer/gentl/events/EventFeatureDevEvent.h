#pragma once
// EVENT_REMOTE_DEVICE: the camera's own event messages, read from the device's event stream.
// The stream is held weakly (see CSourceBoundEvent).

#include "gentl/interfaces/ICameraEventStream.h"
#include "gentl/events/SourceBoundEvent.h"

namespace rg::gentl {

class CEventFeatureDevEvent : public CSourceBoundEvent<ICameraEventStream> {
public:
    GC_ERROR InitFeatureDevEvent(const std::weak_ptr<ICameraEventStream>& source,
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
