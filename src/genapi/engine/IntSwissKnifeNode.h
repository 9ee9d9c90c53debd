#pragma once

#include "engine/FormulaVars.h"
#include "engine/IntegerBase.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

class IntSwissKnifeNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override { return vars_.EvaluateInt(formula_, ignoreCache); }
    EAccessMode OwnAccessMode() const override;

private:
    FormulaVars vars_;
    Formula formula_;
};

} // namespace GenApi::Engine
