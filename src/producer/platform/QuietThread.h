#pragma once
// The producer's threads take none of its consumer's signals. A signal sent to the process
// (SIGINT, SIGTERM, a SIGUSR1 that the consumer waits for with sigwait or signalfd after blocking
// it in its own threads) goes to some thread that does not block it; were that one of the
// producer's, the consumer's handler would run there, or its sigwait would never see the signal,
// or the default action would end the process. So every thread of the producer starts with the
// asynchronous signals blocked and leaves them to the consumer's threads. Signals that a fault of
// the thread itself raises stay open: blocking them would turn a crash into a hang.

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace rg {

// Builds a std::thread (same arguments) whose signal mask blocks every asynchronous signal; the
// caller's own mask is as it was when this returns, also when the thread cannot be made.
template <class... Args>
std::thread StartQuietThread(Args&&... args) {
    sigset_t quiet;
    sigfillset(&quiet);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&quiet, fault);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &quiet, &before);
    struct Restore {
        const sigset_t* mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
    } restore{&before};
    return std::thread(std::forward<Args>(args)...);
}

}  // namespace rg
