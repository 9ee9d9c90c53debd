/*
 * Computes a float from a formula and its variables at each read, in floating point and with no
 * stored result.
 */
#pragma once

#include "engine/FloatBase.h"
#include "engine/SwissKnifeBase.h"

namespace GenApi::Engine {

class SwissKnifeNode : public SwissKnifeBase<FloatBase> {
public:
    using SwissKnifeBase::SwissKnifeBase;
    double FloatValue(bool ignoreCache) override {
        return m_vars.EvaluateFloat(m_formula, ignoreCache);
    }
};

}  // namespace GenApi::Engine
