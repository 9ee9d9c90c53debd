#pragma once

#include "engine/NodeBase.h"

namespace GenApi::Engine {

// <Node> and anything else without a value interface.
class PlainNode : public NodeBase {
public:
    using NodeBase::NodeBase;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
};

}  // namespace GenApi::Engine
