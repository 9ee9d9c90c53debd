/*
 * Backs a double-valued node with a register: m_reg decides the node's own access mode and holds
 * the cache state that the node reports.
 */
#pragma once

#include "engine/FloatBase.h"
#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"

namespace GenApi::Engine {

class FloatRegNode : public FloatBase, public RegisterFacet {
public:
    // Bases are built before members, so the RegisterFacet constructor must not use m_reg yet.
    FloatRegNode(NodeMapImpl& m, NodeDecl s)
        : FloatBase(m, std::move(s)), RegisterFacet(*this, m_reg), m_reg(*this) {}
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v) override;
    EAccessMode OwnAccessMode() const override {
        return const_cast<RegisterAccess&>(m_reg).Access();
    }
    void InvalidateCache() override {
        NodeBase::InvalidateCache();
        m_reg.Invalidate();
    }
    bool IsValueCacheValidInternal() const override { return m_reg.CacheValid(); }

private:
    RegisterAccess m_reg;
};

}  // namespace GenApi::Engine
