/*
 * Links stream buffers into doubly linked queues through pointers held in the buffers, so a move
 * allocates nothing. A buffer's owner_ is the one queue it is in, or null; both moves unlink it
 * there before relinking it here. A queue's optional signal is set on insertion and reset when the
 * queue empties.
 */
#include "BufferQueue.h"

#include "QueueableStreamBuffer.h"
#include "Trace.h"

namespace rg::gentl {

bool BufferQueue::Contains(const CQueueableStreamBuffer* buffer) const {
    return buffer != nullptr && buffer->owner_ == this;
}

void BufferQueue::Unlink(CQueueableStreamBuffer* buffer, const BufferQueue* target) {
    BufferQueue* old = buffer->owner_;
    if (old == nullptr) {
        if (TraceEnabled(0x40, 6)) GenTLTrace("New item: new Queue=%p Item=%p", target, buffer);
        return;
    }
    if (buffer->prev_) buffer->prev_->next_ = buffer->next_;
    else old->first = buffer->next_;
    if (buffer->next_) buffer->next_->prev_ = buffer->prev_;
    else old->last = buffer->prev_;
    --old->count;
    buffer->next_ = buffer->prev_ = nullptr;
    buffer->owner_ = nullptr;
    if (old->count == 0 && old->signal) old->signal->Reset();
    if (TraceEnabled(0x40, 6))
        GenTLTrace("new Queue=%p old Queue=%p Item=%p", target, old, buffer);
}

void BufferQueue::MoveToBack(CQueueableStreamBuffer* buffer) {
    // Must precede the read of last: a buffer already last here would otherwise become its own
    // prev_.
    Unlink(buffer, this);
    buffer->prev_ = last;
    buffer->next_ = nullptr;
    if (last) last->next_ = buffer;
    else first = buffer;
    last = buffer;
    buffer->owner_ = this;
    ++count;
    if (signal) signal->Set();
}

void BufferQueue::MoveToFront(CQueueableStreamBuffer* buffer) {
    Unlink(buffer, this);
    buffer->next_ = first;
    buffer->prev_ = nullptr;
    if (first) first->prev_ = buffer;
    else last = buffer;
    first = buffer;
    buffer->owner_ = this;
    ++count;
    if (signal) signal->Set();
}

void BufferQueue::TakeAllToBack(BufferQueue& source) {
    // Moving a queue into itself would never empty it, so the loop would not end.
    if (&source == this) return;
    while (source.first) MoveToBack(source.first);
}

// Taking from the source's tail keeps its order: [a, b] before [c] gives [b, c], then [a, b, c].
void BufferQueue::TakeAllToFront(BufferQueue& source) {
    if (&source == this) return;
    while (source.last) MoveToFront(source.last);
}

// Detaches the buffers without deleting them.
void BufferQueue::Clear() {
    while (CQueueableStreamBuffer* b = first) {
        first = b->next_;
        b->next_ = b->prev_ = nullptr;
        b->owner_ = nullptr;
        --count;
    }
    last = nullptr;
    count = 0;
    if (signal) signal->Reset();
}

}  // namespace rg::gentl
