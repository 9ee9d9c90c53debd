#pragma once

#include "engine/ConverterBase.h"
#include "engine/FloatBase.h"

namespace GenApi::Engine {

class ConverterNode : public ConverterBase<FloatBase> {
public:
    using ConverterBase::ConverterBase;
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v) override;

protected:
    // By <Slope>: Increasing and Decreasing take the ends as they convert, otherwise sorted.
    std::optional<std::pair<double, double>> ConvertedRange() override;

private:
    ESlope m_slope = Automatic;
};

}  // namespace GenApi::Engine
