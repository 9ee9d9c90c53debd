/*
 * Offers a boolean on top of an integer value source: writes are mapped to a pair of numbers, and
 * access rights are those of the source.
 */
#pragma once

#include "engine/NodeBase.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

class BooleanNode : public NodeBase, public IBoolean {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(bool Value, bool Verify = true) override;
    bool GetValue(bool Verify = false, bool IgnoreCache = false) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    void Configure(Linker& l) override;
    // Callers get 1 or 0 here, whatever numbers m_on and m_off hold.
    int64_t IntValue(bool ignoreCache) override { return BoolValue(ignoreCache) ? 1 : 0; }
    // Any nonzero v means true: with m_on 5 and m_off 2, WriteInt(7) passes 5 to the source and
    // WriteInt(0) passes 2.
    void WriteInt(int64_t v) override { m_src.SetInt(v ? m_on : m_off); }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(m_src).Access(); }

private:
    bool BoolValue(bool ignoreCache);
    ValueSource m_src;
    int64_t m_on = 1, m_off = 0;
};

}  // namespace GenApi::Engine
