/*
 * Computes an integer from a formula: each read evaluates m_formula in int64 arithmetic with the
 * variables of m_vars.
 */
#pragma once

#include "engine/IntegerBase.h"
#include "engine/SwissKnifeBase.h"

namespace GenApi::Engine {

class IntSwissKnifeNode : public SwissKnifeBase<IntegerBase> {
public:
    using SwissKnifeBase::SwissKnifeBase;
    int64_t IntValue(bool ignoreCache) override {
        return m_vars.EvaluateInt(m_formula, ignoreCache);
    }
};

}  // namespace GenApi::Engine
