#pragma once

#include <optional>
#include <utility>

#include "engine/FormulaVars.h"
#include "engine/IntegerBase.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

class IntConverterNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    void Configure(Linker& l) override;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v) override;
    EAccessMode OwnAccessMode() const override;
    int64_t Minimum() override;
    int64_t Maximum() override;

private:
    std::optional<std::pair<int64_t, int64_t>> ConvertedRange();
    FormulaVars vars_;
    Formula to_, from_;
    NodeBase* pValue_ = nullptr;
};

} // namespace GenApi::Engine
