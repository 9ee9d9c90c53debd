#include "LoginShell.h"

#include "Interruption.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace envpatcher {
namespace {

constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Long enough for any login file that does its work, short enough that one waiting for input
// or hanging does not hang the run.
constexpr std::chrono::seconds kTimeLimit{10};

// The descriptor the shell prints the values to, so that whatever a login file prints does
// not mix with them.
constexpr int kValuesFd = 3;

std::optional<std::string> FindProgram(const std::string& name) {
    const char* value = std::getenv("PATH");
    const std::string path = value == nullptr ? kDefaultPath : value;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        std::string folder = path.substr(start, end - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

// The caller's value, else the one of the user's account.
std::string UserValue(const char* name, char* passwd::*field) {
    const char* value = std::getenv(name);
    if (value != nullptr) return value;
    const passwd* account = ::getpwuid(::geteuid());
    return account == nullptr || account->*field == nullptr ? std::string() : account->*field;
}

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        CloseWriteEnd();
        if (fds_[0] >= 0) ::close(fds_[0]);
    }
    bool ok() const { return fds_[0] >= 0; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void CloseWriteEnd() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// Reads what the pipe holds now, without waiting; false once every writer has closed it.
bool ReadAvailable(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}

// The processes whose parent is this one.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == self) children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(proc);
    return children;
}

// Ends what the shell `group` left: the rest of its process group, and what came to this
// process as their parents ended. SIGTERM first, so that an agent can remove its socket; what is
// still there after a while gets SIGKILL. Every child is reaped.
void EndWhatItLeft(pid_t group) {
    int signal = SIGTERM;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        ::kill(-group, signal);
        for (const pid_t child : Children())
            ::kill(child, signal);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (::kill(-group, 0) != 0 && Children().empty()) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (signal == SIGKILL) return;
            signal = SIGKILL;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::string UserLoginShell() {
    return UserValue("SHELL", &passwd::pw_shell);
}

std::vector<std::string> LoginShellValues(const std::string& shell,
                                          const std::filesystem::path& home,
                                          const std::vector<std::string>& names) {
    const std::string asked = shell + " -l";
    const std::optional<std::string> program = FindProgram(shell);
    if (!program) throw ShellNotAsked(shell + " was not found");

    // fish knows no "${NAME-}"; its "$NAME" is empty when unset, and a list is joined as it
    // is exported.
    const bool fish = shell == "fish";
    std::string script = "printf '%s\\0'";
    for (const std::string& name : names)
        script += fish ? " \"$" + name + "\"" : " \"${" + name + "-}\"";
    script += " >&" + std::to_string(kValuesFd);

    // Everything the child uses is made before the fork.
    std::vector<std::string> environment = {
        "HOME=" + home.string(), "USER=" + UserValue("USER", &passwd::pw_name),
        "SHELL=" + UserValue("SHELL", &passwd::pw_shell), std::string("PATH=") + kDefaultPath};
    // Where zsh and fish find the login files envpatcher writes for them.
    for (const char* name : {"ZDOTDIR", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] == '/')
            environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const std::string minusL = "-l", minusC = "-c";
    char* argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>(minusL.c_str()),
                    const_cast<char*>(minusC.c_str()), script.data(), nullptr};

    Pipe values;
    if (!values.ok()) throw ShellNotAsked(asked + " could not be started: " + std::strerror(errno));
    if (::fcntl(values.readEnd(), F_SETFL, O_NONBLOCK) != 0)
        throw ShellNotAsked(asked + " could not be started: " + std::strerror(errno));
    // What the login files start and leave behind, also in a session of its own (as ssh-agent
    // does), comes to this process once its parent is gone, and is ended with the shell's group.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = ::fork();
    if (pid < 0) throw ShellNotAsked(asked + " could not be started: " + std::strerror(errno));
    if (pid == 0) {
        // A session of its own, without a terminal: a login file that prompts on /dev/tty
        // fails at once instead of showing mid-run, and a Ctrl-C meant for envpatcher does not
        // reach it. The session's group is what is ended afterwards.
        ::setsid();
        // The pipe's end is moved out of the way first: with a standard descriptor closed when
        // envpatcher started, it may be one of those about to be replaced.
        const int out = ::fcntl(values.writeEnd(), F_DUPFD, 10);
        const int null = ::open("/dev/null", O_RDWR);
        if (out < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
            ::dup2(null, 2) < 0 || ::dup2(out, kValuesFd) < 0)
            ::_exit(126);
        // A login starts in the home folder, or in "/" when it cannot.
        if (::chdir(home.c_str()) != 0 && ::chdir("/") != 0) ::_exit(126);
        ::execve(program->c_str(), argv, envp.data());
        ::_exit(127);
    }
    values.CloseWriteEnd();

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    int status = 0;
    bool pipeOpen = true;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (PendingInterruption() != 0 || left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            EndWhatItLeft(pid);
            ThrowIfInterrupted("while asking " + asked);
            throw ShellNotAsked(asked + " did not finish within " +
                                std::to_string(kTimeLimit.count()) +
                                " seconds (a login file may wait for input or hang)");
        }
        // The values come at the end, and what the login files started may hold the pipe
        // open after the shell has ended: the shell's own end is what is waited for.
        // A closed pipe is not polled again, as it would be ready at once, every time.
        pollfd ready{values.readEnd(), POLLIN, 0};
        ::poll(&ready, pipeOpen ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 50)));
        if (pipeOpen) pipeOpen = ReadAvailable(values.readEnd(), output);
    }
    ReadAvailable(values.readEnd(), output);
    EndWhatItLeft(pid);
    ThrowIfInterrupted("while asking " + asked);

    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end = output.find('\0'); end != std::string::npos;
         start = end + 1, end = output.find('\0', start))
        result.push_back(output.substr(start, end - start));
    if (result.size() == names.size() && start == output.size()) return result;
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 126)
        throw ShellNotAsked(asked + " could not be started");
    throw ShellNotAsked(asked +
                        " ended before it printed the values (a login file may end the "
                        "shell)");
}

}  // namespace envpatcher
