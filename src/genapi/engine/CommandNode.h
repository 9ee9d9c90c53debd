/*
 * Joins the command interface to a node whose integer reads go through a value source and whose
 * value is reported as not cached.
 */
#pragma once

#include "engine/NodeBase.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

class CommandNode : public NodeBase, public ICommand {
public:
    using NodeBase::NodeBase;
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    // Constant false whatever the source holds, so a caller that relies on this check reads again.
    bool IsValueCacheValid() const override { return false; }
    void Execute(bool Verify = true) override;
    bool IsDone(bool Verify = true) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    void Configure(Linker& l) override;
    // The source still receives ignoreCache, so passing false leaves the use of a cached number up
    // to it.
    int64_t IntValue(bool ignoreCache) override { return m_src.Int(ignoreCache); }
    EAccessMode OwnAccessMode() const override;

private:
    ValueSource m_src;
    NumRef m_command;
};

}  // namespace GenApi::Engine
