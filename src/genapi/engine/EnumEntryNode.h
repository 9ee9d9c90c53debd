#pragma once

#include <optional>
#include <string>

#include "engine/NodeBase.h"

namespace GenApi::Engine {

class EnumEntryNode : public NodeBase, public IEnumEntry {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override { return true; }
    int64_t GetValue() override { return value_; }
    gcstring GetSymbolic() const override { return symbolic_; }
    double GetNumericValue() override { return numeric_ ? *numeric_ : static_cast<double>(value_); }
    bool IsSelfClearing() override { return selfClearing_; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    void Configure(Linker& l) override;
    int64_t IntValue(bool) override { return value_; }
    EAccessMode OwnAccessMode() const override { return RO; }
    const std::string& Symbolic() const { return symbolic_; }

private:
    int64_t value_ = 0;
    std::optional<double> numeric_;
    std::string symbolic_;
    bool selfClearing_ = false;
};

} // namespace GenApi::Engine
