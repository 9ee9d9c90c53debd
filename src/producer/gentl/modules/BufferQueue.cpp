/*
 * Moves stream buffers between queues by relinking pointers kept in the buffers themselves. A
 * buffer's m_owner names the queue that holds it, so a move first detaches the buffer from that
 * queue and then links it into the new one. Links, count and signal change together, which is why
 * callers must not touch them separately.
 */
#include "gentl/modules/BufferQueue.h"

#include "gentl/modules/CQueueableStreamBuffer.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {

bool BufferQueue::Contains(const CQueueableStreamBuffer* buffer) const {
    return buffer != nullptr && buffer->m_owner == this;
}

void BufferQueue::Unlink(CQueueableStreamBuffer* buffer, const BufferQueue* target) {
    BufferQueue* old = buffer->m_owner;
    if (old == nullptr) {
        RG_TRACE(kTraceQueue, 6, "New item: new Queue=%p Item=%p", static_cast<const void*>(target),
                 static_cast<void*>(buffer));
        return;
    }
    if (buffer->m_prev)
        buffer->m_prev->m_next = buffer->m_next;
    else
        old->first = buffer->m_next;
    if (buffer->m_next)
        buffer->m_next->m_prev = buffer->m_prev;
    else
        old->last = buffer->m_prev;
    --old->count;
    buffer->m_next = buffer->m_prev = nullptr;
    buffer->m_owner = nullptr;
    // Taking the last buffer out must also clear the signal, or a waiter would wake for an empty
    // queue.
    if (old->count == 0 && old->signal) old->signal->Reset();
    RG_TRACE(kTraceQueue, 6, "new Queue=%p old Queue=%p Item=%p", static_cast<const void*>(target),
             static_cast<void*>(old), static_cast<void*>(buffer));
}

void BufferQueue::MoveToBack(CQueueableStreamBuffer* buffer) {
    // Has to run before last is read: if the buffer is already this queue's last one, unlinking
    // changes last, and without that the buffer would be linked to itself.
    Unlink(buffer, this);
    buffer->m_prev = last;
    buffer->m_next = nullptr;
    if (last)
        last->m_next = buffer;
    else
        first = buffer;
    last = buffer;
    buffer->m_owner = this;
    ++count;
    if (signal) signal->Set();
}

void BufferQueue::MoveToFront(CQueueableStreamBuffer* buffer) {
    Unlink(buffer, this);
    buffer->m_next = first;
    buffer->m_prev = nullptr;
    if (first)
        first->m_prev = buffer;
    else
        last = buffer;
    first = buffer;
    buffer->m_owner = this;
    ++count;
    if (signal) signal->Set();
}

void BufferQueue::TakeAllToBack(BufferQueue& source) {
    if (&source == this) return;
    while (source.first)
        MoveToBack(source.first);
}

void BufferQueue::TakeAllToFront(BufferQueue& source) {
    if (&source == this) return;
    // Working from the end keeps the order: moving [A, B] before [C] gives [B, C] and then [A, B,
    // C].
    while (source.last)
        MoveToFront(source.last);
}

void BufferQueue::Clear() {
    while (CQueueableStreamBuffer* b = first) {
        first = b->m_next;
        b->m_next = b->m_prev = nullptr;
        b->m_owner = nullptr;
    }
    last = nullptr;
    count = 0;
    if (signal) signal->Reset();
}

}  // namespace rg::gentl
