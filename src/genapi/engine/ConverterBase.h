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
        m_pValue = m_vars.ConfigureConverter(*this, l, m_to, m_from);
    }
    EAccessMode OwnAccessMode() const override {
        return FormulaVars::ConverterAccess(*m_pValue, m_to);
    }
    Value Minimum() override {
        if (this->m_min.present) return Base::Minimum();
        const auto r = ConvertedRange();
        return r ? r->first : Base::Minimum();
    }
    Value Maximum() override {
        if (this->m_max.present) return Base::Maximum();
        const auto r = ConvertedRange();
        return r ? r->second : Base::Maximum();
    }

protected:
    // The converted ends of the target's range, taken as (low, high); empty when not computable.
    virtual std::optional<std::pair<Value, Value>> ConvertedRange() = 0;
    FormulaVars m_vars;
    Formula m_to, m_from;
    NodeBase* m_pValue = nullptr;
};

}  // namespace GenApi::Engine
