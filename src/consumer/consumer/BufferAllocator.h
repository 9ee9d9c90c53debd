#pragma once
// Memory of the acquisition buffers; the camera uses a HeapAllocator it owns unless given one.
#include <cstddef>
#include <new>

namespace GenTLConsumerHelper {

class BufferAllocator {
public:
    virtual void* AllocateBuffer(size_t size) = 0;
    virtual void FreeBuffer(void* buffer) = 0;
    virtual void Delete() = 0;  // destroys the allocator object itself
    virtual ~BufferAllocator() = default;
};

class HeapAllocator : public BufferAllocator {
public:
    void* AllocateBuffer(size_t size) override { return ::operator new(size); }
    void FreeBuffer(void* buffer) override { ::operator delete(buffer); }
    void Delete() override { delete this; }
};

} // namespace GenTLConsumerHelper
