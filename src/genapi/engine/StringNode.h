/*
 * Gives a string node its text from a ValueSource, which holds a constant or a link to another
 * string node. StrValue, WriteStr and MaxLen are virtual so that a subclass can keep the text
 * elsewhere.
 */
#pragma once

#include <string>

#include "engine/NodeBase.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

class StringNode : public NodeBase, public IString {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override;
    // ValueSource::Str calls this on a linked node, so text is fetched along a chain of links.
    virtual std::string StrValue(bool ignoreCache);
    virtual void WriteStr(const std::string& s);
    virtual int64_t MaxLen();

private:
    ValueSource m_src;
};

}  // namespace GenApi::Engine
