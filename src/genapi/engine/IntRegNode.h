#pragma once

#include "engine/IntegerBase.h"
#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"

namespace GenApi::Engine {

// IntReg, MaskedIntReg and the entries of a StructReg.
class IntRegNode : public IntegerBase, public RegisterFacet {
public:
    IntRegNode(NodeMapImpl& m, NodeDecl s, bool masked)
        : IntegerBase(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this), masked_(masked) {}
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }
    int64_t Minimum() override;
    int64_t Maximum() override;
    int64_t IncI() override { return 1; }
    RegisterAccess& Reg() { return reg_; }

private:
    unsigned Bits();
    void Field(unsigned& lsb, unsigned& msb);
    RegisterAccess reg_;
    bool masked_;
    int64_t lsbDescribed_ = -1, msbDescribed_ = -1;
};

} // namespace GenApi::Engine
