#pragma once

#include <optional>
#include <utility>

#include "engine/FloatBase.h"
#include "engine/FormulaVars.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

class ConverterNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v) override;
    EAccessMode OwnAccessMode() const override;
    double Minimum() override;
    double Maximum() override;

private:
    std::optional<std::pair<double, double>> ConvertedRange();
    FormulaVars vars_;
    Formula to_, from_;
    NodeBase* pValue_ = nullptr;
    ESlope slope_ = Automatic;
};

} // namespace GenApi::Engine
