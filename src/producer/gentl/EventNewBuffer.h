#pragma once
// EVENT_NEW_BUFFER of a data stream: waits on the stream's output-queue signal and hands out
// the next filled buffer. It holds the stream only weakly, so a stream closed and destroyed
// while a consumer thread waits leaves the waiter with GC_ERR_NOT_INITIALIZED, never with a
// dangling pointer.

#include "DefaultEvent.h"
#include "IStream.h"

#include <memory>
#include <mutex>

namespace rg::gentl {

class CEventNewBuffer : public CDefaultEvent {
public:
    GC_ERROR InitNewBuffer(const std::weak_ptr<IStream>& stream,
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
    std::shared_ptr<IStream> LockStream() const;

    mutable std::mutex streamLock_;
    std::weak_ptr<IStream> stream_;
};

}  // namespace rg::gentl
