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

// A field of the user's account, or empty.
std::string AccountValue(char* passwd::*field) {
    const passwd* account = ::getpwuid(::geteuid());
    return account == nullptr || account->*field == nullptr ? std::string() : account->*field;
}

// The caller's value, else the one of the user's account.
std::string UserValue(const char* name, char* passwd::*field) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : AccountValue(field);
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

// The folders fish makes for itself in the home as it starts (its configuration and data
// folders, with the folders on their way), innermost first, that are not there now.
std::vector<std::filesystem::path> FishFoldersNotThere(const std::filesystem::path& home) {
    std::filesystem::path config = home / ".config";
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/')
        config = value;
    std::vector<std::filesystem::path> missing;
    for (const std::filesystem::path& folder :
         {config / "fish", config, home / ".local" / "share" / "fish", home / ".local" / "share",
          home / ".local"}) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) missing.push_back(folder);
    }
    return missing;
}

// A value in quotes that the shell `shell` reads back as the same word.
std::string Quoted(const std::string& shell, const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (shell == "fish" && (c == '\\' || c == '\''))
            quoted += std::string("\\") + c;
        else if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Why a stage's files may have kept it from answering, in the words of its kind of start.
std::string FilesOf(Start start, size_t stage) {
    return start == Start::Login || (start == Start::LoginThenTerminal && stage == 0)
               ? "a login file"
               : "a start-up file";
}

}  // namespace

std::vector<std::string> UserLoginShells() {
    std::vector<std::string> shells;
    for (std::string shell :
         {UserValue("SHELL", &passwd::pw_shell), AccountValue(&passwd::pw_shell)})
        if (!shell.empty() && std::find(shells.begin(), shells.end(), shell) == shells.end())
            shells.push_back(std::move(shell));
    return shells;
}

std::string StageName(const std::string& shell, Start start, size_t stage) {
    if (start == Start::Plain) return shell + " -c";
    return shell + (start == Start::LoginThenTerminal && stage > 0 ? " -i" : " -l");
}

ShellAnswer AskShell(const std::string& shell, Start start, const std::filesystem::path& home,
                     const std::vector<std::string>& names) {
    ShellAnswer answer;
    const size_t stages = start == Start::LoginThenTerminal ? 2 : 1;
    const std::string first = StageName(shell, start, 0);
    const std::optional<std::string> program = FindProgram(shell);
    if (!program) {
        answer.failure = shell + " was not found";
        return answer;
    }

    // fish knows no "${NAME-}"; its "$NAME" is empty when unset, and a list is joined as it
    // is exported.
    const bool fish = shell == "fish";
    std::string print = "printf '%s\\0'";
    for (const std::string& name : names)
        print += fish ? " \"$" + name + "\"" : " \"${" + name + "-}\"";
    print += " >&" + std::to_string(kValuesFd);
    std::string script = print;
    // The terminal takes the login shell's place, so it has the session's environment, and the
    // descriptor of the values.
    if (stages == 2)
        script += "; exec " + Quoted(shell, *program) + " -i -c " + Quoted(shell, print);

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
    std::vector<std::string> words = {shell};
    if (start != Start::Plain) words.push_back("-l");
    words.push_back("-c");
    words.push_back(script);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::vector<std::filesystem::path> fishFolders =
        fish ? FishFoldersNotThere(home) : std::vector<std::filesystem::path>();

    Pipe values;
    const auto notStarted = [&] {
        answer.failure = first + " could not be started: " + std::strerror(errno);
        return answer;
    };
    if (!values.ok()) return notStarted();
    if (::fcntl(values.readEnd(), F_SETFL, O_NONBLOCK) != 0) return notStarted();
    // What the login files start and leave behind, also in a session of its own (as ssh-agent
    // does), comes to this process once its parent is gone, and is ended with the shell's group.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = ::fork();
    if (pid < 0) return notStarted();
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
        ::execve(program->c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    values.CloseWriteEnd();

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    int status = 0;
    bool pipeOpen = true;
    bool timedOut = false;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (PendingInterruption() != 0 || left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timedOut = true;
            break;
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
    // Innermost first, so that a folder fish made inside another it made goes first.
    for (const std::filesystem::path& folder : fishFolders)
        ::rmdir(folder.c_str());
    ThrowIfInterrupted("while asking " + first);

    // Each stage prints one set of values, each value ended by a '\0'; anything more or less
    // is a stage that did not answer.
    size_t from = 0;
    std::vector<std::string> set;
    for (size_t end = output.find('\0'); end != std::string::npos;
         from = end + 1, end = output.find('\0', from)) {
        set.push_back(output.substr(from, end - from));
        if (set.size() < names.size()) continue;
        answer.values.push_back(std::move(set));
        set.clear();
    }
    if (answer.values.size() == stages && set.empty() && from == output.size()) return answer;
    if (answer.values.size() >= stages) answer.values.resize(stages - 1);
    const size_t stage = answer.values.size();
    const std::string asked = StageName(shell, start, stage);
    if (timedOut)
        answer.failure = asked + " did not finish within " + std::to_string(kTimeLimit.count()) +
                         " seconds (" + FilesOf(start, stage) + " may wait for input or hang)";
    else if (stage == 0 && WIFEXITED(status) && WEXITSTATUS(status) >= 126 && output.empty())
        answer.failure = asked + " could not be started";
    else
        answer.failure = asked + " ended before it printed the values (" + FilesOf(start, stage) +
                         " may end the shell)";
    return answer;
}

}  // namespace envpatcher
