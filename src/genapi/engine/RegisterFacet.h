#pragma once

#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"

namespace GenApi::Engine {

// IRegister over a node's RegisterAccess, shared by every node type that has one.
class RegisterFacet : public virtual IRegister {
public:
    void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) override;
    void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false,
             bool IgnoreCache = false) override;
    int64_t GetLength() override;
    int64_t GetAddress() override;

protected:
    // The access object is a member of the derived node; only its address is taken here.
    RegisterFacet(NodeBase& node, RegisterAccess& reg) : m_node(node), m_reg(reg) {}

private:
    NodeBase& m_node;
    RegisterAccess& m_reg;
};

}  // namespace GenApi::Engine
