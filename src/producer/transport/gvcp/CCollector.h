#pragma once
// What the discovery's collection loop does with a socket that has a datagram waiting.

#include "transport/posix/AdapterEntry.h"
#include "transport/posix/CUdpSocket.h"
#include "transport/base/LxStatus.h"

namespace LxImp {

class CCollector {
public:
    virtual ~CCollector() = default;
    virtual LxStatus OnReady(CUdpSocket& socket, const Lx::AdapterEntry& adapter) = 0;
    // The network was quiet for the whole time-out (or the total cap was reached).
    virtual LxStatus OnTimeout() { return LX_E_TIMEOUT; }
    void Abort() { m_abort = true; }
    bool Aborted() const { return m_abort; }
    void ClearAbort() { m_abort = false; }

private:
    bool m_abort = false;
};

}  // namespace LxImp
