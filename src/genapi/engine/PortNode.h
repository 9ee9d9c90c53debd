/*
 * Puts an externally supplied IPort behind a node. Once Bind has stored it, Read and Write go
 * through the node map to ReadRaw and WriteRaw, which use it.
 */
#pragma once

#include "engine/NodeBase.h"

namespace GenApi::Engine {

class PortNode : public NodeBase, public IPort {
public:
    using NodeBase::NodeBase;
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override;
    // Null is accepted and leaves the port unconnected, with access mode NA.
    void Bind(IPort* p) { m_port = p; }
    bool SwapEndianess() const { return m_swap; }
    // Internal transfers (lock held); throw when no port is bound.
    void ReadRaw(void* buf, int64_t address, int64_t length);
    void WriteRaw(const void* buf, int64_t address, int64_t length);

private:
    IPort* m_port = nullptr;
    bool m_swap = false;
};

}  // namespace GenApi::Engine
