#pragma once

#include <optional>
#include <utility>

#include "engine/FormulaVars.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

// What Converter and IntConverter share: the variables, <pValue>, <FormulaTo> (absent:
// read-only) and <FormulaFrom>, the access of the target, and limits that are the node's own
// or else the converted ends of the target's range. Base is FloatBase or IntegerBase; the
// node converts in its own arithmetic and says how the target's range converts.
template <class Base>
class ConverterBase : public Base {
public:
    using Value = typename Base::Value;
    using Base::Base;
    void Configure(Linker& l) override {
        Base::Configure(l);
        pValue_ = vars_.ConfigureConverter(*this, l, to_, from_);
    }
    EAccessMode OwnAccessMode() const override { return FormulaVars::ConverterAccess(*pValue_, to_); }
    Value Minimum() override {
        if (this->min_.present) return Base::Minimum();
        const auto r = ConvertedRange();
        return r ? r->first : Base::Minimum();
    }
    Value Maximum() override {
        if (this->max_.present) return Base::Maximum();
        const auto r = ConvertedRange();
        return r ? r->second : Base::Maximum();
    }

protected:
    // The converted ends of the target's range, taken as (low, high); empty when not computable.
    virtual std::optional<std::pair<Value, Value>> ConvertedRange() = 0;
    FormulaVars vars_;
    Formula to_, from_;
    NodeBase* pValue_ = nullptr;
};

} // namespace GenApi::Engine
