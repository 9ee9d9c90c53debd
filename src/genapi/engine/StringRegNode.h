/*
 * Makes a string node whose text lives in a register: StrValue and WriteStr replace the value
 * source of StringNode, while RegisterFacet offers the raw bytes of the same register.
 */
#pragma once

#include <string>

#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"
#include "engine/StringNode.h"

namespace GenApi::Engine {

class StringRegNode : public StringNode, public RegisterFacet {
public:
    // The facet is built before m_reg, so it may only bind the reference here.
    StringRegNode(NodeMapImpl& m, NodeDecl s)
        : StringNode(m, std::move(s)), RegisterFacet(*this, m_reg), m_reg(*this) {}
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override {
        return const_cast<RegisterAccess&>(m_reg).Access();
    }
    void InvalidateCache() override {
        NodeBase::InvalidateCache();
        m_reg.Invalidate();
    }
    bool IsValueCacheValidInternal() const override { return m_reg.CacheValid(); }
    std::string StrValue(bool ignoreCache) override;
    void WriteStr(const std::string& s) override;
    int64_t MaxLen() override;

private:
    RegisterAccess m_reg;
};

}  // namespace GenApi::Engine
