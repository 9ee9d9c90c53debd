#pragma once

#include "engine/FloatBase.h"
#include "engine/SwissKnifeBase.h"

namespace GenApi::Engine {

class SwissKnifeNode : public SwissKnifeBase<FloatBase> {
public:
    using SwissKnifeBase::SwissKnifeBase;
    double FloatValue(bool ignoreCache) override { return vars_.EvaluateFloat(formula_, ignoreCache); }
};

} // namespace GenApi::Engine
