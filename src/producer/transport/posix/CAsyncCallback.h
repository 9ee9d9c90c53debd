#pragma once
// A work item for the library's small thread pool: Queue() runs Run() once on a pool thread.
// It may be queued any number of times. The pool's threads are joined when the library is
// unloaded (they wait for the items still queued), so no thread outlives the library. A forked
// child's pool starts with no thread and no work: the parent's are the parent's.
//
// The owner keeps the object alive until Run() has returned (the control channel takes a
// reference per queued item). A derived class calls CancelAndWait() in its destructor: queued
// runs of the object are dropped and a run on another thread is waited for.

#include "transport/base/LxStatus.h"

namespace LxImp::Posix {

class CAsyncCallback {
public:
    CAsyncCallback() = default;
    virtual ~CAsyncCallback();
    CAsyncCallback(const CAsyncCallback&) = delete;
    CAsyncCallback& operator=(const CAsyncCallback&) = delete;

    virtual void Run() = 0;
    LxStatus Queue();

protected:
    void CancelAndWait();
};

// Number of pool threads started so far (for tests and diagnostics).
unsigned LxWorkPoolThreadCount();

}  // namespace LxImp::Posix
