#pragma once

#include <optional>
#include <string>

#include "engine/FloatBase.h"
#include "engine/NodeBase.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

class FloatNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override { return src_.Float(ignoreCache); }
    void WriteFloat(double v) override { src_.SetFloat(v); }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(src_).Access(); }
    double Minimum() override;
    double Maximum() override;
    std::optional<double> IncF() override;
    std::string Unit() const override;
    bool IsValueCacheValidInternal() const override;

private:
    ValueSource src_;
};

} // namespace GenApi::Engine
