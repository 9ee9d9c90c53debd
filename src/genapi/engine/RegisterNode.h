#pragma once

#include "engine/NodeBase.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"

namespace GenApi::Engine {

class RegisterNode : public NodeBase, public RegisterFacet {
public:
    RegisterNode(NodeMapImpl& m, NodeDecl s) : NodeBase(m, std::move(s)), RegisterFacet(*this, reg_), reg_(*this) {}
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
    void Configure(Linker& l) override;
    EAccessMode OwnAccessMode() const override { return const_cast<RegisterAccess&>(reg_).Access(); }
    void InvalidateCache() override { NodeBase::InvalidateCache(); reg_.Invalidate(); }
    bool IsValueCacheValidInternal() const override { return reg_.CacheValid(); }

private:
    RegisterAccess reg_;
};

} // namespace GenApi::Engine
