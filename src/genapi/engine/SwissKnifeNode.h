#pragma once

#include "engine/FloatBase.h"
#include "engine/FormulaVars.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

class SwissKnifeNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    void Configure(Linker& l) override;
    double FloatValue(bool ignoreCache) override { return vars_.EvaluateFloat(formula_, ignoreCache); }
    EAccessMode OwnAccessMode() const override;

private:
    FormulaVars vars_;
    Formula formula_;
};

} // namespace GenApi::Engine
