/*
 * Represents a choice among entry nodes, with the current choice kept as an integer in a value
 * source. Integer reads, integer writes and the access mode go straight to that source, while the
 * possible choices are listed in m_entries.
 */
#pragma once

#include <vector>

#include "engine/NodeBase.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

// A declaration is enough, because this header just uses pointers to entries.
class EnumEntryNode;

class EnumerationNode : public NodeBase, public IEnumeration {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void GetSymbolics(gcstring_vector& Symbolics) override;
    void GetEntries(NodeList_t& Entries) override;
    void SetIntValue(int64_t Value, bool Verify = true) override;
    int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override;
    IEnumEntry* GetEntryByName(const gcstring& Symbolic) override;
    IEnumEntry* GetEntry(int64_t IntValue) override;
    IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
    void Configure(Linker& l) override;
    // Returns the source's number as it is, without looking for a matching entry.
    int64_t IntValue(bool ignoreCache) override { return m_src.Int(ignoreCache); }
    // Passes v on without comparing it with m_entries, so any such check has to come before this
    // call.
    void WriteInt(int64_t v) override { m_src.SetInt(v); }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(m_src).Access(); }
    std::vector<EnumEntryNode*> m_entries;

private:
    EnumEntryNode* FindValue(int64_t v);
    void SetEntry(EnumEntryNode* e, bool verify);
    ValueSource m_src;
};

}  // namespace GenApi::Engine
