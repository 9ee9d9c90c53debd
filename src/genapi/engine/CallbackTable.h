#pragma once
// Process-wide table from callback handles to the node map that holds them, so Deregister()
// of a handle whose map is gone is a safe no-op instead of a dangling dereference.
#include <memory>

#include "GenApi/Types.h"

namespace GenApi::Engine {

class NodeMapImpl;

class CallbackTable {
public:
    static CallbackHandleType Add(const std::shared_ptr<NodeMapImpl>& map);
    static void Remove(CallbackHandleType h);
    // The map still holding h, or null.
    static std::shared_ptr<NodeMapImpl> Find(CallbackHandleType h);
};

}  // namespace GenApi::Engine
