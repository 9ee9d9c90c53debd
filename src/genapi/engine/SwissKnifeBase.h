#pragma once

#include "engine/FormulaVars.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

// What SwissKnife and IntSwissKnife share: the variables and the <Formula>, read-only and
// readable while all inputs are. Base is FloatBase or IntegerBase; the node evaluates the
// formula in its own arithmetic.
template <class Base>
class SwissKnifeBase : public Base {
public:
    using Base::Base;
    void Configure(Linker& l) override {
        Base::Configure(l);
        formula_ = vars_.ConfigureSwissKnife(*this, l);
    }
    EAccessMode OwnAccessMode() const override {
        return const_cast<FormulaVars&>(vars_).SwissKnifeAccess();
    }

protected:
    FormulaVars vars_;
    Formula formula_;
};

} // namespace GenApi::Engine
