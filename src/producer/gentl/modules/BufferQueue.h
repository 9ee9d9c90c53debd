#pragma once
// One of a data stream's buffer queues: an intrusive doubly linked list of buffers, oldest
// first, with an optional manual-reset signal that is set exactly while the queue holds a
// buffer (only the output queue has one). No lock of its own: every caller holds the stream's
// module lock. Moves are constant-time relinks and allocate nothing.

#include "platform/ManualResetEvent.h"

#include <cstdint>

namespace rg::gentl {

class CQueueableStreamBuffer;

struct BufferQueue {
    CQueueableStreamBuffer* first = nullptr;
    CQueueableStreamBuffer* last = nullptr;
    uint64_t count = 0;
    rg::ManualResetEventPtr signal;

    bool Empty() const { return count == 0; }
    bool Contains(const CQueueableStreamBuffer* buffer) const;

    // Takes the buffer out of whatever queue holds it and appends it here.
    void MoveToBack(CQueueableStreamBuffer* buffer);
    // Takes the buffer out of whatever queue holds it and puts it in front of the first one.
    void MoveToFront(CQueueableStreamBuffer* buffer);
    // Appends every buffer of source, keeping their order.
    void TakeAllToBack(BufferQueue& source);
    // Puts every buffer of source in front of this queue's buffers, keeping their order.
    void TakeAllToFront(BufferQueue& source);
    // Unlinks every buffer; they belong to no queue afterwards.
    void Clear();

private:
    static void Unlink(CQueueableStreamBuffer* buffer, const BufferQueue* target);
};

}  // namespace rg::gentl
