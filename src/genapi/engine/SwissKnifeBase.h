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
        m_formula = m_vars.ConfigureSwissKnife(*this, l);
    }
    EAccessMode OwnAccessMode() const override {
        return const_cast<FormulaVars&>(m_vars).SwissKnifeAccess();
    }

protected:
    FormulaVars m_vars;
    Formula m_formula;
};

}  // namespace GenApi::Engine
