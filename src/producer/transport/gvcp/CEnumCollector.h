#pragma once
// Takes one discovery answer from a ready socket, drops what is malformed or (unless all
// subnets are accepted) from another subnet, and hands the rest to the caller's callee.

#include "transport/gvcp/CCollector.h"
#include "transport/gvcp/Enumerator.h"

namespace LxImp {

class CEnumCollector final : public CCollector {
public:
    CEnumCollector(Lx::Enumerator::Callee* callee, bool acceptAll)
        : m_callee(callee), m_acceptAll(acceptAll) {}
    LxStatus OnReady(CUdpSocket& socket, const Lx::AdapterEntry& adapter) override;

private:
    Lx::Enumerator::Callee* m_callee;
    bool m_acceptAll;
};

}  // namespace LxImp
