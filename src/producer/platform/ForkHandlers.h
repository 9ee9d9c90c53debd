#pragma once
// Fork handlers of a process-wide object of the producer that owns threads or locks (the
// buffer page hold, the transport's work pool, the handle registry). The consumer's process may
// fork at any moment; the child has only the thread that forked. Such an object offers
// BeforeFork (takes its lock, so that the child finds its state whole), AfterForkInParent
// (gives the lock back) and AfterForkInChild (puts fresh synchronisation objects in place of
// the inherited ones and forgets the parent's threads, leaving all of them untouched: joining,
// notifying, unlocking or destroying them would wait for ever). The handlers reach the object
// through `Slot`, which names it while it lives and is null before and after; the C library
// removes them when the producer is unloaded.

#include <pthread.h>

#include <atomic>

namespace rg {

// False when the handlers could not be installed.
template <class T, std::atomic<T*>& Slot>
[[nodiscard]] bool InstallForkHandlers() {
    return ::pthread_atfork(
               [] {
                   if (T* object = Slot.load()) object->BeforeFork();
               },
               [] {
                   if (T* object = Slot.load()) object->AfterForkInParent();
               },
               [] {
                   if (T* object = Slot.load()) object->AfterForkInChild();
               }) == 0;
}

}  // namespace rg
