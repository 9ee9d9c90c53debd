#pragma once
// What a remote-device event reads from: the device's event message stream (the GigE Vision
// device event stream implements it). Held by shared_ptr by its device; events keep only a
// weak reference.

#include "GenTL.h"

#include <cstddef>
#include <cstdint>

namespace rg::gentl {

class ICameraEventStream {
public:
    virtual ~ICameraEventStream() = default;
    // Copies the oldest waiting message into pBuffer (at most *piSize bytes) and sets *piSize.
    virtual GC_ERROR GetMessage(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR FlushMessages() = 0;
    virtual bool HasMessage() = 0;
    // EVENT_SIZE_MAX and EVENT_INFO_DATA_SIZE_MAX of the stream; 0 for any other command.
    virtual size_t GetMaxSize(EVENT_INFO_CMD iInfoCmd) = 0;
    // Selector 1: address of the payload inside the message; 2: numeric event id; 1000:
    // payload length. Throws std::runtime_error for malformed messages or other selectors.
    virtual uint64_t GetEventDataInfo(int32_t selector, const void* pMessage, size_t size) = 0;
};

}  // namespace rg::gentl
