#pragma once
// Intrusive reference count of the control channel and the stream grabbers: 1 when built,
// and the object deletes itself when the last reference goes. Objects that hand out further
// handles (queued work items, attached buffers) take one reference per handle.

#include <atomic>
#include <cstdint>

namespace LxImp {

class CRefCounted {
public:
    CRefCounted() = default;
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;

    void AddRef() { m_count.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the object when this was the last reference; answers the count left.
    int32_t DropRef() {
        const int32_t before = m_count.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1) delete this;
        return before - 1;
    }

protected:
    virtual ~CRefCounted() = default;

private:
    std::atomic<int32_t> m_count{1};
};

}  // namespace LxImp
