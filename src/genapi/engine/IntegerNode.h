#pragma once

#include "engine/IntegerBase.h"
#include "engine/NodeBase.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

class IntegerNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override { return src_.Int(ignoreCache); }
    void WriteInt(int64_t v) override { src_.SetInt(v); }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(src_).Access(); }
    int64_t Minimum() override;
    int64_t Maximum() override;
    int64_t IncI() override;
    ERepresentation Repr() override;
    bool IsValueCacheValidInternal() const override;

private:
    ValueSource src_;
};

} // namespace GenApi::Engine
