/*
 * Computes an integer node from another one through converter formulas; ConverterBase carries the
 * shared part, and this class adds the int64 reads, writes and range.
 */
#pragma once

#include "engine/ConverterBase.h"
#include "engine/IntegerBase.h"

namespace GenApi::Engine {

class IntConverterNode : public ConverterBase<IntegerBase> {
public:
    using ConverterBase::ConverterBase;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v) override;

protected:
    std::optional<std::pair<int64_t, int64_t>> ConvertedRange() override;
};

}  // namespace GenApi::Engine
