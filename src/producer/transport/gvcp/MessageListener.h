#pragma once
// The host side of a device's message channel: a small GVCP server that receives, acknowledges
// and queues the device's EVENT and EVENTDATA commands for the device event stream.

#include "transport/base/LxStatus.h"
#include "platform/ManualResetEvent.h"

#include <cstdint>
#include <netinet/in.h>

namespace Lx {

class MessageListener {
public:
    // remote: the device whose repeated commands are recognised (null: none); local: where to
    // listen (null: every adapter, an ephemeral port).
    static LxStatus Create(const sockaddr_in* remote, const sockaddr_in* local,
                           MessageListener** listener);

    virtual LxStatus Release() = 0;
    virtual LxStatus GetLocalAddress(sockaddr_in* address) = 0;
    // Allocates the message pool and starts the pump; a second call before FreeResources fails
    // with LX_E_NOT_AVAILABLE.
    virtual LxStatus AllocateResources(uint32_t messageCount) = 0;
    virtual LxStatus FreeResources() = 0;
    // The oldest message (at most the buffer's size of it; the rest is lost), LX_I_NO_DATA
    // when none waits. A null buffer with size 0 asks only for the oldest message's size
    // (in `copied`) and takes nothing.
    virtual LxStatus GetMessage(void* buffer, uint32_t size, uint32_t* copied) = 0;
    // Set while messages wait, reset when GetMessage empties the queue (null: no signalling).
    virtual LxStatus SetMessageEvent(rg::ManualResetEventPtr event) = 0;

protected:
    virtual ~MessageListener() = default;
};

}  // namespace Lx
