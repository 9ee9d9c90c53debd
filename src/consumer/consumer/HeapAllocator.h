#pragma once
// Acquisition buffers from the global allocation operator (std::bad_alloc when refused).
#include <cstring>
#include <new>

#include "consumer/BufferAllocator.h"

namespace GenTLConsumerHelper {

class HeapAllocator : public BufferAllocator {
public:
    // Every page is touched here, before the acquisition starts: a frame buffer is megabytes
    // of fresh pages, and a first frame written into them waits for a page fault per page,
    // a stall that on a busy machine outlasts the producer's own buffering and loses frames.
    void* AllocateBuffer(size_t size) override {
        void* buffer = ::operator new(size);
        std::memset(buffer, 0, size);
        return buffer;
    }
    void FreeBuffer(void* buffer) override { ::operator delete(buffer); }
    void Delete() override { delete this; }
};

}  // namespace GenTLConsumerHelper
