#pragma once

#include "engine/IntegerBase.h"
#include "engine/ValueSourceBase.h"

namespace GenApi::Engine {

// Limits, increment and representation the node does not give itself come from an integer
// node behind its value.
class IntegerNode : public ValueSourceBase<IntegerBase> {
public:
    using ValueSourceBase::ValueSourceBase;
    int64_t IntValue(bool ignoreCache) override { return m_src.Int(ignoreCache); }
    void WriteInt(int64_t v) override { m_src.SetInt(v); }
    int64_t Minimum() override;
    int64_t Maximum() override;
    int64_t IncI() override;
    ERepresentation Repr() override;
};

}  // namespace GenApi::Engine
