#pragma once
// Takes one discovery answer from a ready socket, drops what is malformed or (unless all
// subnets are accepted) from another subnet, and hands the rest to the caller's callee.

#include "transport/gvcp/CCollector.h"
#include "transport/gvcp/Enumerator.h"

namespace LxImp {

class CEnumCollector final : public CCollector {
public:
    CEnumCollector(Lx::Enumerator::Callee* callee, bool acceptAll)
        : callee_(callee), acceptAll_(acceptAll) {}
    LxStatus OnReady(CUdpSocket& socket, const Lx::AdapterEntry& adapter) override;

private:
    Lx::Enumerator::Callee* callee_;
    bool acceptAll_;
};

}  // namespace LxImp
