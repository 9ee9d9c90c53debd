#pragma once
// EVENT_REMOTE_DEVICE: the camera's own event messages, read from the device's event stream.
// The stream is held weakly, so a device closed under a waiter is never reached through a
// dangling pointer.

#include "DefaultEvent.h"
#include "ICameraEventStream.h"

#include <memory>
#include <mutex>

namespace rg::gentl {

class CEventFeatureDevEvent : public CDefaultEvent {
public:
    GC_ERROR InitFeatureDevEvent(const std::weak_ptr<ICameraEventStream>& source,
                                 const std::vector<rg::ManualResetEventPtr>& handles);

    GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
    GC_ERROR Flush() override;
    bool Close() override;

protected:
    GC_ERROR GetDataImpl(void* pBuffer, size_t* piSize) override;

private:
    std::shared_ptr<ICameraEventStream> LockSource() const;

    mutable std::mutex sourceLock_;
    std::weak_ptr<ICameraEventStream> source_;
};

}  // namespace rg::gentl
