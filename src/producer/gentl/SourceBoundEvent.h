#pragma once
// An event that draws its data from a source object it does not own (a data stream, a device's
// event message stream). The source is held weakly and taken strongly only for one call, so a
// source closed and destroyed while a consumer waits leaves that waiter with
// GC_ERR_NOT_INITIALIZED, never with a dangling pointer. Close forgets the source.

#include "DefaultEvent.h"

#include <memory>
#include <mutex>

namespace rg::gentl {

template <class Source>
class CSourceBoundEvent : public CDefaultEvent {
public:
    bool Close() override {
        {
            std::lock_guard<std::mutex> g(sourceLock_);
            source_.reset();
        }
        return CDefaultEvent::Close();
    }

protected:
    GC_ERROR InitWithSource(const std::weak_ptr<Source>& source,
                            const std::vector<rg::ManualResetEventPtr>& handles) {
        {
            std::lock_guard<std::mutex> g(sourceLock_);
            source_ = source;
        }
        return Init(handles);
    }

    // The source for the length of one call; empty once it is gone or the event closed.
    std::shared_ptr<Source> LockSource() const {
        std::lock_guard<std::mutex> g(sourceLock_);
        return source_.lock();
    }

private:
    mutable std::mutex sourceLock_;
    std::weak_ptr<Source> source_;
};

}  // namespace rg::gentl
