/*
 * Backs an integer node with a register: access mode and cache state come from m_reg, and m_masked
 * separates masked registers from plain ones.
 */
#pragma once

#include "engine/IntegerBase.h"
#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"

namespace GenApi::Engine {

// IntReg, MaskedIntReg and the entries of a StructReg.
class IntRegNode : public IntegerBase, public RegisterFacet {
public:
    // Both bases are built before the members, so the RegisterFacet constructor must not use m_reg
    // yet.
    IntRegNode(NodeMapImpl& m, NodeDecl s, bool masked)
        : IntegerBase(m, std::move(s)),
          RegisterFacet(*this, m_reg),
          m_reg(*this),
          m_masked(masked) {}
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v) override;
    EAccessMode OwnAccessMode() const override {
        return const_cast<RegisterAccess&>(m_reg).Access();
    }
    void InvalidateCache() override {
        // m_reg has a cache state of its own, which IsValueCacheValidInternal() reports, so it is
        // reset along with the node's.
        NodeBase::InvalidateCache();
        m_reg.Invalidate();
    }
    bool IsValueCacheValidInternal() const override { return m_reg.CacheValid(); }
    int64_t Minimum() override;
    int64_t Maximum() override;
    int64_t IncI() override { return 1; }
    RegisterAccess& Reg() { return m_reg; }

private:
    unsigned Bits();
    void Field(unsigned& lsb, unsigned& msb);
    RegisterAccess m_reg;
    bool m_masked;
    int64_t m_lsbDescribed = -1, m_msbDescribed = -1;
};

}  // namespace GenApi::Engine
