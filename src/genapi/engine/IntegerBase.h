/*
 * Common base of the int64-valued nodes, which puts the IInteger interface on top of the engine's
 * calls. The increment mode is fixed; subclasses override IncI() to set the step.
 */
#pragma once

#include <string>

#include "engine/NumericBase.h"

namespace GenApi::Engine {

class IntegerBase : public NumericBase<int64_t, IInteger> {
public:
    using NumericBase::NumericBase;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    EIncMode GetIncMode() override { return fixedIncrement; }
    int64_t GetInc() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    virtual int64_t IncI();
    void CheckRange(int64_t v) override;
};

}  // namespace GenApi::Engine
