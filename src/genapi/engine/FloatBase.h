/*
 * Common base of the double-valued nodes, which puts the IFloat interface on top of the engine's
 * own calls. Subclasses supply FloatValue() and WriteFloat(); notation and precision start as
 * automatic and 6.
 */
#pragma once

#include <optional>
#include <string>

#include "engine/NumericBase.h"

namespace GenApi::Engine {

class FloatBase : public NumericBase<double, IFloat> {
public:
    using NumericBase::NumericBase;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    bool HasInc() override;
    EIncMode GetIncMode() override;
    double GetInc() override;
    EDisplayNotation GetDisplayNotation() const override { return m_notation; }
    int64_t GetDisplayPrecision() const override { return m_precision; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    void Configure(Linker& l) override;
    bool IsFloatValued() const override { return true; }
    int64_t IntValue(bool ignoreCache) override;
    // Integer writers end up in WriteFloat() as well; whole numbers beyond 2^53 round to a nearby
    // double.
    void WriteInt(int64_t v) override { WriteFloat(static_cast<double>(v)); }
    virtual std::optional<double> IncF();
    void CheckRange(double v) override;

protected:
    EDisplayNotation m_notation = fnAutomatic;
    int64_t m_precision = 6;
};

}  // namespace GenApi::Engine
