#pragma once

#include <string>

#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"
#include "engine/StringNode.h"

namespace GenApi::Engine {

class StringRegNode : public StringNode, public RegisterFacet {
public:
    StringRegNode(NodeMapImpl& m, NodeDecl s) : StringNode(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this) {}
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }
    std::string StrValue(bool ignoreCache) override;
    void WriteStr(const std::string& s) override;
    int64_t MaxLen() override;

private:
    RegisterAccess reg_;
};

} // namespace GenApi::Engine
