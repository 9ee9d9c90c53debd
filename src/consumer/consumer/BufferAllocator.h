#pragma once
// Memory of the acquisition buffers; a camera without one uses a HeapAllocator it owns.
#include <cstddef>

namespace GenTLConsumerHelper {

class BufferAllocator {
public:
    virtual void* AllocateBuffer(size_t size) = 0;
    virtual void FreeBuffer(void* buffer) = 0;
    virtual void Delete() = 0;  // destroys the allocator object itself
    virtual ~BufferAllocator() = default;
};

}  // namespace GenTLConsumerHelper
