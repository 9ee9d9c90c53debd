/*
 * Holds one choice of an enumeration: an integer, a symbolic name, an optional floating-point
 * number and a self-clearing flag. The getters return these stored members, so the cache always
 * counts as valid and the ignoreCache argument of IntValue has no effect.
 */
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
    int64_t GetValue() override { return m_value; }
    gcstring GetSymbolic() const override { return m_symbolic; }
    double GetNumericValue() override {
        // With m_value 3 and no m_numeric this gives 3.0; with m_numeric 2.5 it gives 2.5.
        return m_numeric ? *m_numeric : static_cast<double>(m_value);
    }
    bool IsSelfClearing() override { return m_selfClearing; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    void Configure(Linker& l) override;
    int64_t IntValue(bool) override { return m_value; }
    EAccessMode OwnAccessMode() const override { return RO; }
    // Returns a reference into the node, which must not be used after the node is gone;
    // GetSymbolic returns a separate string.
    const std::string& Symbolic() const { return m_symbolic; }

private:
    int64_t m_value = 0;
    std::optional<double> m_numeric;
    std::string m_symbolic;
    bool m_selfClearing = false;
};

}  // namespace GenApi::Engine
