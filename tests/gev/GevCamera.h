/*
 * Runs RG_CAMSIM through "ip netns exec" in a forked child whose standard input is the read end of
 * a pipe. Start first calls Stop, so an object drives at most one child at a time, and Command
 * sends it a line through the write end. Stop terminates and reaps the child before it closes the
 * pipe.
 */
#pragma once
// camsim in a camera namespace with its stdin on a pipe, for the control commands ("pull",
// "vanish", "event ID"). Ended with the object; never outlives a crashed test.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace gevtest {

class GevCamera {
public:
    GevCamera(const std::string& ns, const std::vector<std::string>& args) { Start(ns, args); }
    ~GevCamera() { Stop(); }
    // A copy would signal the same process and close the same descriptor a second time.
    GevCamera(const GevCamera&) = delete;
    GevCamera& operator=(const GevCamera&) = delete;

    void Start(const std::string& ns, const std::vector<std::string>& args) {
        Stop();
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> argv = {"ip", "netns", "exec", ns, RG_CAMSIM};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            // The setting survives execvp, so it still holds for the program that replaces this
            // process.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> a;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execvp("ip", a.data());
            // Reached only when execvp fails; _exit skips the exit handlers and buffered output
            // inherited from the test process.
            _exit(127);
        }
        close(fds[0]);
        m_stdin = fds[1];
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_stdin >= 0) close(m_stdin);
        m_stdin = -1;
    }
    void Command(const std::string& line) {
        const std::string l = line + "\n";
        const ssize_t ignored = write(m_stdin, l.data(), l.size());
        (void)ignored;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

}  // namespace gevtest
