#pragma once
// The part of a subscriber list that a subscription needs to leave it, whatever the
// subscribers' signature.

namespace observable::detail {

class collection_base {
public:
    virtual ~collection_base() = default;

    // Marks the node removed, waits until no other thread is still inside its callback and
    // frees what can be freed. The node must belong to this list and be live.
    virtual void unsubscribe(const void* node) = 0;
};

}  // namespace observable::detail
