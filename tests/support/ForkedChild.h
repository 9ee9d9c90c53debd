#pragma once
// A forked child of the test process that must end. RunForkedChild runs `steps` in the child,
// which then tells the parent that it exits and calls exit(0), as a program returning from main
// does (static destructors and exit handlers run). The parent waits for that word (the steps may
// take long on a busy machine), then for the child's end, up to `exitBound`; a child that has
// not ended by then is killed, so a test of it never hangs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace rgtest {

struct ChildEnd {
    bool stepsDone = false;  // the steps ran to their end and answered true
    bool ended = false;      // the child ended within the bound after its word
    int status = 0;          // its wait status, when it ended

    bool ExitedZero() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    std::string Describe() const {
        std::string text = stepsDone ? "steps done" : "steps failed or hung (see its output)";
        if (!ended) return text + ", did not end: killed";
        if (WIFEXITED(status)) return text + ", exit status " + std::to_string(WEXITSTATUS(status));
        return text + ", ended by signal " + std::to_string(WTERMSIG(status));
    }
};

template <class Steps>
ChildEnd RunForkedChild(Steps steps, std::chrono::milliseconds exitBound,
                        std::chrono::milliseconds stepsBound = std::chrono::minutes(1)) {
    ChildEnd end;
    int word[2];
    if (::pipe2(word, O_CLOEXEC) != 0) return end;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(word[0]);
        ::close(word[1]);
        return end;
    }
    if (pid == 0) {
        ::close(word[0]);
        const char said = steps() ? 'x' : 'f';
        (void)!::write(word[1], &said, 1);
        std::exit(0);
    }
    ::close(word[1]);
    char said = 0;
    pollfd p{word[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(stepsBound.count())) == 1 && ::read(word[0], &said, 1) == 1)
        end.stepsDone = said == 'x';
    ::close(word[0]);
    const auto until = std::chrono::steady_clock::now() + exitBound;
    for (;;) {
        if (::waitpid(pid, &end.status, WNOHANG) == pid) {
            end.ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!end.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return end;
}

}  // namespace rgtest
