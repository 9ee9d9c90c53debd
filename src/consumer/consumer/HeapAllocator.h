#pragma once
// Acquisition buffers from the global allocation operator (std::bad_alloc when refused).
#include <new>

#include "consumer/BufferAllocator.h"

namespace GenTLConsumerHelper {

class HeapAllocator : public BufferAllocator {
public:
    void* AllocateBuffer(size_t size) override { return ::operator new(size); }
    void FreeBuffer(void* buffer) override { ::operator delete(buffer); }
    void Delete() override { delete this; }
};

}  // namespace GenTLConsumerHelper
