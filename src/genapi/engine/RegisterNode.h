/*
 * Exposes a block of device bytes as a node whose text form is hexadecimal. Address, length and
 * cache live in m_reg, which the node and its RegisterFacet base share, so both see the same
 * state.
 */
#pragma once

#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"

namespace GenApi::Engine {

class RegisterNode : public NodeBase, public RegisterFacet {
public:
    RegisterNode(NodeMapImpl& m, NodeDecl s)
        : NodeBase(m, std::move(s)), RegisterFacet(*this, m_reg), m_reg(*this) {}
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override {
        return const_cast<RegisterAccess&>(m_reg).Access();
    }
    void InvalidateCache() override {
        // Both levels must be cleared, or m_reg would go on reporting its old bytes as valid.
        NodeBase::InvalidateCache();
        m_reg.Invalidate();
    }
    bool IsValueCacheValidInternal() const override { return m_reg.CacheValid(); }

private:
    RegisterAccess m_reg;
};

}  // namespace GenApi::Engine
