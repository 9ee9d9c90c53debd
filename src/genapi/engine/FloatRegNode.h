#pragma once

#include "engine/FloatBase.h"
#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"

namespace GenApi::Engine {

class FloatRegNode : public FloatBase, public RegisterFacet {
public:
    FloatRegNode(NodeMapImpl& m, NodeDecl s) : FloatBase(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this) {}
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }

private:
    RegisterAccess reg_;
};

} // namespace GenApi::Engine
