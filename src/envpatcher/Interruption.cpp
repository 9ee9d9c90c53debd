#include "Interruption.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace envpatcher {
namespace {

volatile sig_atomic_t held = 0;

// SIGPIPE is a reader of the output that went away: the write fails, and the run ends as for the
// others.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void Hold(int signal) {
    if (held == 0) held = signal;
}

}  // namespace

void HoldInterruptions() {
    for (const int signal : kSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = Hold;
        ::sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait in poll or waitpid returns at once and sees the signal.
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

int PendingInterruption() {
    return held;
}

void ThrowIfInterrupted(const std::string& during) {
    const int signal = held;
    if (signal == 0) return;
    const char* name = ::sigabbrev_np(signal);
    throw Interrupted("interrupted by SIG" + std::string(name == nullptr ? "?" : name) + " " +
                      during);
}

void EndIfInterrupted() {
    const int signal = held;
    if (signal == 0) return;
    // SIGQUIT's own action writes a core file, which says nothing about a run ended on purpose.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace envpatcher
