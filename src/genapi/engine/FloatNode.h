#pragma once

#include <optional>
#include <string>

#include "engine/FloatBase.h"
#include "engine/ValueSourceBase.h"

namespace GenApi::Engine {

// Limits, increment and unit the node does not give itself come from the node behind its
// value (the limits from an integer node too).
class FloatNode : public ValueSourceBase<FloatBase> {
public:
    using ValueSourceBase::ValueSourceBase;
    double FloatValue(bool ignoreCache) override { return m_src.Float(ignoreCache); }
    void WriteFloat(double v) override { m_src.SetFloat(v); }
    double Minimum() override;
    double Maximum() override;
    std::optional<double> IncF() override;
    std::string Unit() const override;
};

}  // namespace GenApi::Engine
