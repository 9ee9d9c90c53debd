// Runs the real envpatcher from a temporary install tree with a clean environment
// (`env -i HOME=<temp dir> ...`), and checks its output, exit code and the files it writes.
// What the files mean is checked by their real readers: sh and bash source ~/.profile or start
// as login shells, and the session manager's environment.d generator reads the .conf file.

#include <gtest/gtest.h>

#include <signal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a run says before it asks new shells, where the user's login shell (the account's, as
// SHELL is not set) is bash.
constexpr const char* kAsking =
    "Asking new login shells (bash -l, sh -l) and terminals (bash -i) for the values: they run "
    "your login and start-up files (10 seconds at most each; Ctrl-C stops the run and leaves the "
    "files as they were)\n";

constexpr const char* kGenerator =
    "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator";
constexpr const char* kConfName = "90-norvex-vireo.conf";

// Prints the four variables, each ended by a '\0', in sh, bash, zsh and fish.
constexpr const char* kPrint =
    "printf '%s\\0' \"$NORVEX_VIREO_BIN\" \"$NORVEX_VIREO_BIN64\" \"$GENICAM_GENTL32_PATH\" "
    "\"$GENICAM_GENTL64_PATH\"";

struct Result {
    int exitCode = -1;
    int signal = 0;  // the signal that ended the program, if one did
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator))
        pieces.push_back(piece);
    return pieces;
}

// The output of a run without the line that says it asks new shells, which comes once, before the
// first shell is asked: before the files are written, or after.
std::string WithoutAsking(const std::string& out) {
    const size_t at = out.find(kAsking);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return out;
    std::string rest = out;
    rest.erase(at, std::string(kAsking).size());
    EXPECT_EQ(rest.find("Asking new"), std::string::npos) << "said twice: " << out;
    return rest;
}

// A block as written into a file with "\r\n" line ends: each assignment ends in a comment that
// takes the '\r' in, so shells read the values clean.
std::string CrlfBlock(const std::string& block) {
    std::string result;
    for (const std::string& line : SplitAt(block, '\n'))
        result += line + (line.rfind("export ", 0) == 0 ? " #" : "") + "\r\n";
    return result;
}

// A block as an earlier envpatcher wrote it into a file with "\r\n" line ends: after a blank
// line, and with assignments that a shell ends in the line's '\r'.
std::string EarlierCrlfBlock(const std::string& block) {
    return "\r\n" + ReplaceAll(block, "\n", "\r\n");
}

class Envpatcher : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "envpatcher-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Canonical, because the program reports its folders resolved.
        root_ = fs::canonical(pattern);
        // Traversable by everyone: the read-only case runs the program as an unprivileged user.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        fs::create_directories(root_ / "install" / "bin");
        fs::create_directories(home());
        fs::create_directories(root_ / "elsewhere");
        fs::copy_file(ENVPATCHER_BINARY, program());
        fs::permissions(program(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    }

    void TearDown() override {
        std::error_code ec;
        fs::permissions(home(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    fs::path home() const { return root_ / "home"; }
    fs::path program() const { return root_ / "install" / "bin" / "envpatcher"; }
    fs::path bin64() const { return root_ / "install" / "bin"; }
    fs::path bin32() const { return bin64() / "win32"; }
    fs::path confFile() const { return home() / ".config" / "environment.d" / kConfName; }
    fs::path profileFile() const { return home() / ".profile"; }

    // Files in HOME named like the temporary files beside ~/.profile.
    std::vector<std::string> TemporaryProfiles() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(home()))
            if (entry.path().filename().string().rfind(".profile.", 0) == 0)
                found.push_back(entry.path().filename().string());
        return found;
    }

    // Fills in the folders of this test's install tree.
    std::string Expand(const std::string& text) const {
        std::string result = ReplaceAll(text, "@BIN64@", bin64().string());
        result = ReplaceAll(result, "@BIN@", bin32().string());
        result = ReplaceAll(result, "@HOME@", home().string());
        return ReplaceAll(result, "@ROOT@", root_.string());
    }

    // Runs a command in the "elsewhere" folder, so anything resolved against the current
    // folder shows.
    Result Run(const std::vector<std::string>& command) const { return Wait(Start(command)); }

    // Starts a command as Run does, with /dev/null as its input; Wait collects its result.
    pid_t Start(const std::vector<std::string>& command) const {
        const fs::path outFile = root_ / "stdout";
        const fs::path errFile = root_ / "stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
                dup2(err, 2) < 0 || chdir((root_ / "elsewhere").c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (const std::string& word : command)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    Result Wait(pid_t pid) const {
        Result result;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        }
        result.out = ReadFile(root_ / "stdout");
        result.err = ReadFile(root_ / "stderr");
        return result;
    }

    // The command line of `env -i HOME=<home> <variables> envpatcher <args>`.
    std::vector<std::string> EnvpatcherCommand(const std::vector<std::string>& variables,
                                               const std::vector<std::string>& args = {}) const {
        std::vector<std::string> command = {"env", "-i", "HOME=" + home().string()};
        for (const std::string& variable : variables)
            command.push_back(Expand(variable));
        command.push_back(program().string());
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    // The words that run a command with the account's login shell (root's, as the tests run as
    // root) given as `shell`: in a mount namespace of its own, where a copy of /etc/passwd
    // says so. Empty where that cannot be done (no root, no namespaces).
    std::vector<std::string> WithAccountShell(const std::string& shell) const {
        if (geteuid() != 0) return {};
        std::string passwd;
        for (const std::string& line : SplitAt(ReadFile("/etc/passwd"), '\n'))
            passwd +=
                (line.rfind("root:", 0) == 0 ? line.substr(0, line.rfind(':') + 1) + shell : line) +
                "\n";
        const fs::path copy = root_ / "passwd";
        WriteFile(copy, passwd);
        const std::vector<std::string> prefix = {
            "unshare",    "--mount", "sh", "-c", "mount --bind \"$0\" /etc/passwd && exec \"$@\"",
            copy.string()};
        std::vector<std::string> probe = prefix;
        probe.insert(probe.end(), {"getent", "passwd", "root"});
        const Result result = Run(probe);
        if (result.exitCode != 0 || result.out.find(":" + shell + "\n") == std::string::npos)
            return {};
        return prefix;
    }

    // Whether the process `pid` has ended (a zombie has), waiting for it up to a minute.
    static bool Ended(const std::string& pid) {
        const std::string stat = "/proc/" + pid + "/stat";
        for (int i = 0; i < 600; ++i) {
            const std::string state = ReadFile(stat);
            const size_t close = state.rfind(')');
            if (state.empty() ||
                (close != std::string::npos && state.compare(close + 2, 1, "Z") == 0))
                return true;
            usleep(100000);
        }
        return false;
    }

    // Every file in HOME with its content, and every folder (as "/" after its name).
    std::map<std::string, std::string> HomeFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(home())) {
            if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
            if (entry.is_directory() && !entry.is_symlink()) files[entry.path().string() + "/"];
        }
        return files;
    }

    // `env -i HOME=<home> <variables> envpatcher <args>`, optionally as the user "nobody".
    Result RunEnvpatcher(const std::vector<std::string>& variables,
                         const std::vector<std::string>& args = {},
                         const std::string& homeValue = "", bool asNobody = false) const {
        std::vector<std::string> command;
        if (asNobody) command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        command.insert(command.end(),
                       {"env", "-i", "HOME=" + (homeValue.empty() ? home().string() : homeValue)});
        for (const std::string& variable : variables)
            command.push_back(Expand(variable));
        command.push_back(program().string());
        command.insert(command.end(), args.begin(), args.end());
        return Run(command);
    }

    // The four variables as a login shell sees them after sourcing ~/.profile.
    std::map<std::string, std::string> SourceProfile(const std::string& shell) const {
        return ShellVariables(shell, "-c", ". \"$HOME/.profile\" && ");
    }

    // The four variables in a new login shell, which reads the login files it reads.
    std::map<std::string, std::string> LoginShellVariables(const std::string& shell) const {
        return ShellVariables(shell, "-lc", "");
    }

    // The four variables in a new terminal: a login shell, then an interactive shell in its
    // place, which reads the terminal's start-up files.
    std::map<std::string, std::string> TerminalVariables(const std::string& shell) const {
        if (shell == "fish")
            return PrintedVariables({"fish", "-lc", "exec fish -i -c $argv[1]", kPrint});
        return PrintedVariables({shell, "-lc", "exec \"$0\" -i -c \"$1\"", shell, kPrint});
    }

    std::map<std::string, std::string> ShellVariables(const std::string& shell,
                                                      const std::string& options,
                                                      const std::string& before) const {
        return PrintedVariables({shell, options, before + kPrint});
    }

    // The four variables as the command `words`, run in HOME's clean environment, prints them;
    // in a session of its own, so that an interactive shell finds no terminal to take.
    std::map<std::string, std::string> PrintedVariables(
        const std::vector<std::string>& words) const {
        const std::string& shell = words.front();
        std::vector<std::string> command = {"setsid", "env", "-i", "HOME=" + home().string(),
                                            "OTHER=/other"};
        command.insert(command.end(), words.begin(), words.end());
        const Result result = Run(command);
        EXPECT_EQ(result.exitCode, 0) << shell << ": " << result.err;
        const std::vector<std::string> values = SplitAt(result.out, '\0');
        if (values.size() != 4) return {};
        return {{"NORVEX_VIREO_BIN", values[0]},
                {"NORVEX_VIREO_BIN64", values[1]},
                {"GENICAM_GENTL32_PATH", values[2]},
                {"GENICAM_GENTL64_PATH", values[3]}};
    }

    // The four variables as the session manager sets them from environment.d.
    std::map<std::string, std::string> ReadEnvironmentD() const {
        if (access(kGenerator, X_OK) != 0) {
            ADD_FAILURE() << "cannot run the environment.d generator " << kGenerator
                          << ", the reader that checks the .conf file: install the systemd package "
                             "(scripts/install-deps does)";
            return {};
        }
        const Result result = Run({"env", "-i", "HOME=" + home().string(), "OTHER=/other",
                                   "XDG_CONFIG_HOME=" + (home() / ".config").string(), kGenerator});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, std::string> values;
        for (const std::string& line : SplitAt(result.out, '\n')) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            std::string value = line.substr(equals + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                // The generator prints values needing it double-quoted with backslash escapes.
                std::string unescaped;
                for (size_t i = 1; i + 1 < value.size(); ++i) {
                    if (value[i] == '\\' && i + 2 < value.size()) {
                        ++i;
                        unescaped += value[i] == 'n' ? '\n' : value[i];
                    } else {
                        unescaped += value[i];
                    }
                }
                value = unescaped;
            }
            values[line.substr(0, equals)] = value;
        }
        return {{"NORVEX_VIREO_BIN", values["NORVEX_VIREO_BIN"]},
                {"NORVEX_VIREO_BIN64", values["NORVEX_VIREO_BIN64"]},
                {"GENICAM_GENTL32_PATH", values["GENICAM_GENTL32_PATH"]},
                {"GENICAM_GENTL64_PATH", values["GENICAM_GENTL64_PATH"]}};
    }

    std::string ExpectedConf(const std::string& path32, const std::string& path64) const {
        return Expand(
            "# Folders of the camera programs and their GenTL producer, written by envpatcher.\n"
            "NORVEX_VIREO_BIN=\"@BIN@\"\n"
            "NORVEX_VIREO_BIN64=\"@BIN64@\"\n"
            "GENICAM_GENTL32_PATH=\"" +
            path32 +
            "\"\n"
            "GENICAM_GENTL64_PATH=\"" +
            path64 + "\"\n");
    }

    std::string ExpectedBlock(const std::string& path32, const std::string& path64) const {
        return Expand(
            "# >>> envpatcher >>>\n"
            "# Folders of the camera programs and their GenTL producer, written by envpatcher.\n"
            "export NORVEX_VIREO_BIN=\"@BIN@\"\n"
            "export NORVEX_VIREO_BIN64=\"@BIN64@\"\n"
            "export GENICAM_GENTL32_PATH=\"" +
            path32 +
            "\"\n"
            "export GENICAM_GENTL64_PATH=\"" +
            path64 +
            "\"\n"
            "# <<< envpatcher <<<\n");
    }

    fs::path root_;
};

// Table cases show up by name in test names and failure messages.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

struct PathCase {
    const char* name;
    std::vector<std::string> variables;  // besides HOME; @BIN@, @BIN64@, @HOME@, @ROOT@ filled in
    std::string path32;                  // the new process values, as printed
    std::string path64;
    std::string conf32;  // the same values as stored, quoted
    std::string conf64;
    std::string profile32;
    std::string profile64;
    std::string session64;  // GENICAM_GENTL64_PATH in a session started from the files
};

// Each case runs once; the stored files are then read back by sh, bash and the session manager,
// and, stored for a fish user, by fish.
const PathCase kPathCases[] = {
    {"VariablesUnset",
     {},
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}",
     "@BIN64@"},
    {"ReferenceAlreadyPresentKeptOnceFirst",
     {"GENICAM_GENTL32_PATH=${NORVEX_VIREO_BIN}",
      "GENICAM_GENTL64_PATH=/opt/a:${NORVEX_VIREO_BIN64}:/opt/b"},
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/opt/a:/opt/b",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/opt/a:/opt/b",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/opt/a:/opt/b",
     "@BIN64@:/opt/a:/opt/b"},
    {"EarlierInstallsDropped",
     {"GENICAM_GENTL32_PATH=/opt/QeL2/bin:/a:/old/QEL2:/srv/vireo/bin",
      "GENICAM_GENTL64_PATH=/opt/Vireo/x64:/usr/lib/vireo-old"},
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/opt/Vireo/x64",
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/opt/Vireo/x64",
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/opt/Vireo/x64",
     "@BIN64@:/opt/Vireo/x64"},
    {"EmptyPieceBetweenFoldersKept",
     {"GENICAM_GENTL32_PATH=/a:::/b", "GENICAM_GENTL64_PATH=/a::/b"},
     "${NORVEX_VIREO_BIN}:/a:::/b",
     "${NORVEX_VIREO_BIN64}:/a::/b",
     "${NORVEX_VIREO_BIN}:/a:::/b",
     "${NORVEX_VIREO_BIN64}:/a::/b",
     "${NORVEX_VIREO_BIN}:/a:::/b",
     "${NORVEX_VIREO_BIN64}:/a::/b",
     "@BIN64@:/a::/b"},
    // What appending to an unset variable ("$GENICAM_GENTL64_PATH:/opt/mine"), or putting a
    // folder before it, gives: behind the new first entry the empty piece would be an entry of
    // its own, which a consumer may read as the current folder.
    {"NoEmptyEntryAtAnEnd",
     {"GENICAM_GENTL32_PATH=:/a:", "GENICAM_GENTL64_PATH=:/opt/mine"},
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/opt/mine",
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/opt/mine",
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/opt/mine",
     "@BIN64@:/opt/mine"},
    // Nothing is resolved against the folder the program runs in, and references stay
    // references for the readers of the files.
    {"OtherProducersKeptVerbatim",
     {"GENICAM_GENTL64_PATH=rel/prod:./x/../y:${OTHER}/lib:$HOME/gentl:/opt/a b/"},
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:rel/prod:./x/../y:${OTHER}/lib:$HOME/gentl:/opt/a b/",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:rel/prod:./x/../y:${OTHER}/lib:$HOME/gentl:/opt/a b/",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:rel/prod:./x/../y:${OTHER}/lib:$HOME/gentl:/opt/a b/",
     "@BIN64@:rel/prod:./x/../y:/other/lib:@HOME@/gentl:/opt/a b/"},
    // The empty piece between the copies dropped would end the list.
    {"EachFolderOnce",
     {"GENICAM_GENTL64_PATH=/opt/a:/opt/b:/opt/a::/opt/b"},
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/opt/a:/opt/b",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/opt/a:/opt/b",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/opt/a:/opt/b",
     "@BIN64@:/opt/a:/opt/b"},
    // A session started from the stored files holds the reference expanded; that copy is the
    // same folder and must not pile up run after run.
    {"ExpandedCopyOfTheFolderDropped",
     {"GENICAM_GENTL32_PATH=@BIN@:/a", "GENICAM_GENTL64_PATH=@BIN64@:/b"},
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/b",
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/b",
     "${NORVEX_VIREO_BIN}:/a",
     "${NORVEX_VIREO_BIN64}:/b",
     "@BIN64@:/b"},
    // Quotes, backslashes, backquotes and '$' that starts no reference are stored literally:
    // no reader runs a command or loses a character.
    {"ShellCharactersStoredLiterally",
     {"GENICAM_GENTL64_PATH=/p/$(touch @ROOT@/pwned)/`touch "
      "@ROOT@/pwned`:/q\"uo'te\\:/d$:/e$$:${:/f${OTHER"},
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/p/$(touch @ROOT@/pwned)/`touch "
     "@ROOT@/pwned`:/q\"uo'te\\:/d$:/e$$:${:/f${OTHER",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/p/$$(touch @ROOT@/pwned)/\\`touch "
     "@ROOT@/pwned\\`:/q\\\"uo'te\\\\:/d$$:/e$$$$:$${:/f$${OTHER",
     "${NORVEX_VIREO_BIN}",
     "${NORVEX_VIREO_BIN64}:/p/\\$(touch @ROOT@/pwned)/\\`touch "
     "@ROOT@/pwned\\`:/q\\\"uo'te\\\\:/d\\$:/e\\$\\$:\\${:/f\\${OTHER",
     "@BIN64@:/p/$(touch @ROOT@/pwned)/`touch @ROOT@/pwned`:/q\"uo'te\\:/d$:/e$$:${:/f${OTHER"},
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvpatcherPaths : public Envpatcher, public ::testing::WithParamInterface<PathCase> {};

TEST_P(EnvpatcherPaths, UpdatesProcessAndStoredSearchPaths) {
    const PathCase& c = GetParam();
    const Result result = RunEnvpatcher(c.variables);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(WithoutAsking(result.out),
              Expand("Set GENICAM_GENTL32_PATH to " + c.path32 + "\nSet GENICAM_GENTL64_PATH to " +
                     c.path64 + "\n"));
    EXPECT_EQ(ReadFile(confFile()), ExpectedConf(c.conf32, c.conf64));
    EXPECT_EQ(ReadFile(profileFile()), ExpectedBlock(c.profile32, c.profile64));

    // Both readers agree on what the files mean, and it is what the process was given.
    std::map<std::string, std::string> expected = {
        {"NORVEX_VIREO_BIN", bin32().string()},
        {"NORVEX_VIREO_BIN64", bin64().string()},
        {"GENICAM_GENTL32_PATH",
         ReplaceAll(Expand(c.path32), "${NORVEX_VIREO_BIN}", bin32().string())},
        {"GENICAM_GENTL64_PATH", Expand(c.session64)},
    };
    for (const char* shell : {"sh", "bash"})
        EXPECT_EQ(SourceProfile(shell), expected) << shell;
    EXPECT_EQ(ReadEnvironmentD(), expected) << "environment.d";

    // fish, which quotes and expands otherwise, reads the same from the file of a fish user.
    fs::remove_all(home());
    fs::create_directories(home());
    std::vector<std::string> variables = c.variables;
    variables.push_back("SHELL=/usr/bin/fish");
    const Result fish = RunEnvpatcher(variables);
    EXPECT_EQ(fish.exitCode, 0) << fish.err;
    EXPECT_EQ(ShellVariables("fish", "-lc", ""), expected) << "fish";
    EXPECT_FALSE(fs::exists(root_ / "pwned")) << "a stored value ran a command";
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvpatcherPaths, ::testing::ValuesIn(kPathCases), CaseName());

TEST_F(Envpatcher, RerunLeavesBothFilesByteForByteTheSame) {
    WriteFile(profileFile(), "# user's own\nexport PATH=\"$HOME/bin:$PATH\"\n");
    const std::vector<std::string> variables = {"GENICAM_GENTL32_PATH=/a",
                                                "GENICAM_GENTL64_PATH=rel:/opt/b"};
    ASSERT_EQ(RunEnvpatcher(variables).exitCode, 0);
    const std::string conf = ReadFile(confFile());
    const std::string profile = ReadFile(profileFile());
    EXPECT_EQ(profile,
              "# user's own\nexport PATH=\"$HOME/bin:$PATH\"\n\n" +
                  ExpectedBlock("${NORVEX_VIREO_BIN}:/a", "${NORVEX_VIREO_BIN64}:rel:/opt/b"));

    ASSERT_EQ(RunEnvpatcher(variables).exitCode, 0);
    EXPECT_EQ(ReadFile(confFile()), conf);
    EXPECT_EQ(ReadFile(profileFile()), profile);

    // The usual second run happens in a session started from the files, where the references
    // are expanded: it too must reproduce the files.
    std::vector<std::string> session;
    for (const auto& [name, value] : SourceProfile("sh"))
        session.push_back(name + "=" + value);
    ASSERT_EQ(session.size(), 4u);
    ASSERT_EQ(RunEnvpatcher(session).exitCode, 0);
    EXPECT_EQ(ReadFile(confFile()), conf);
    EXPECT_EQ(ReadFile(profileFile()), profile);
}

// Run from the build folder, then, in a session started from what that run stored, from the
// install folder: the build folder's entries go with it, so consumers find one producer. A
// session starts from either reader of the files; each holds the build folder expanded.
TEST_F(Envpatcher, RunFromAnotherFolderReplacesTheFolderOfTheRunBefore) {
    const fs::path build = root_ / "build" / "bin";
    fs::create_directories(build);
    fs::copy_file(program(), build / "envpatcher");
    const std::string path32 = "${NORVEX_VIREO_BIN}:/opt/other32";
    const std::string path64 = "${NORVEX_VIREO_BIN64}:/opt/other";
    const std::map<std::string, std::string> expected = {
        {"NORVEX_VIREO_BIN", bin32().string()},
        {"NORVEX_VIREO_BIN64", bin64().string()},
        {"GENICAM_GENTL32_PATH", bin32().string() + ":/opt/other32"},
        {"GENICAM_GENTL64_PATH", bin64().string() + ":/opt/other"},
    };
    for (const char* reader : {"login shell", "environment.d"}) {
        SCOPED_TRACE(reader);
        fs::remove_all(home());
        fs::create_directories(home());
        const Result first =
            Run({"env", "-i", "HOME=" + home().string(), "GENICAM_GENTL32_PATH=/opt/other32",
                 "GENICAM_GENTL64_PATH=/opt/other", (build / "envpatcher").string()});
        ASSERT_EQ(first.exitCode, 0) << first.err;

        std::map<std::string, std::string> session =
            std::string(reader) == "login shell" ? SourceProfile("sh") : ReadEnvironmentD();
        ASSERT_EQ(session["GENICAM_GENTL64_PATH"], build.string() + ":/opt/other");
        std::vector<std::string> variables;
        for (const auto& [name, value] : session)
            variables.push_back(name + "=" + value);
        const Result second = RunEnvpatcher(variables);
        ASSERT_EQ(second.exitCode, 0) << second.err;
        EXPECT_EQ(WithoutAsking(second.out), "Set GENICAM_GENTL32_PATH to " + path32 +
                                                 "\nSet GENICAM_GENTL64_PATH to " + path64 + "\n");
        EXPECT_EQ(ReadFile(profileFile()), ExpectedBlock(path32, path64));
        EXPECT_EQ(ReadFile(confFile()), ExpectedConf(path32, path64));
        EXPECT_EQ(SourceProfile("bash"), expected);
        EXPECT_EQ(ReadEnvironmentD(), expected);
    }
}

struct ProfileCase {
    const char* name;
    std::string before;
    std::string after;   // @BLOCK@ is the new block
    std::string link{};  // when set, ~/.profile is a link to this path, relative to HOME
};

const ProfileCase kProfileCases[] = {
    {"CreatedWhenMissing", "", "@BLOCK@"},
    {"AppendedAfterALineWithoutEnd", "umask 022", "umask 022\n\n@BLOCK@"},
    {"OldBlockReplacedInPlace",
     "a\n# >>> envpatcher >>>\nexport NORVEX_VIREO_BIN=\"/old\"\n# <<< envpatcher <<<\nb\n",
     "a\n@BLOCK@b\n"},
    {"SecondOldBlockRemoved",
     "# >>> envpatcher >>>\n# <<< envpatcher <<<\nkeep\n# >>> envpatcher >>>\nexport X=1\n# <<< "
     "envpatcher <<<\n",
     "@BLOCK@keep\n"},
    // A profile kept elsewhere and linked in: the link stays, the file it names gets the block.
    {"LinkedProfileKeepsItsLink", "umask 022\n", "umask 022\n\n@BLOCK@", "dotfiles/profile"},
    {"LinkToAMissingFileCreatesIt", "", "@BLOCK@", "dotfiles/profile"},
    // A file with "\r\n" line ends: its block is found again, and the block takes its line ends
    // with no blank line before it (a line holding only '\r' is a command to the shell).
    {"CrlfBlockReplacedInPlace",
     "a\r\n# >>> envpatcher >>>\r\nexport NORVEX_VIREO_BIN=\"/old\"\r\n# <<< envpatcher "
     "<<<\r\nb\r\n",
     "a\r\n@CRLFBLOCK@b\r\n"},
    {"CrlfFileGetsACrlfBlock", "umask 022\r\n", "umask 022\r\n@CRLFBLOCK@"},
    // An earlier envpatcher put a blank line before its block in such a file: it goes too.
    {"CrlfBlankLineBeforeAnEarlierBlockRemoved",
     "a\r\n\r\n# >>> envpatcher >>>\r\nexport NORVEX_VIREO_BIN=\"/old\"\r\n# <<< envpatcher "
     "<<<\r\nb\r\n",
     "a\r\n@CRLFBLOCK@b\r\n"},
    {"CrlfLastLineWithoutEnd", "# a\r\n# b", "# a\r\n# b\r\n@CRLFBLOCK@"},
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvpatcherProfile : public Envpatcher, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(EnvpatcherProfile, KeepsEverythingOutsideItsBlock) {
    const ProfileCase& c = GetParam();
    const fs::path content = c.link.empty() ? profileFile() : home() / c.link;
    if (!c.link.empty()) {
        fs::create_directories(content.parent_path());
        fs::create_symlink(c.link, profileFile());
    }
    if (!c.before.empty()) WriteFile(content, c.before);
    const Result result = RunEnvpatcher({});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string block = ExpectedBlock("${NORVEX_VIREO_BIN}", "${NORVEX_VIREO_BIN64}");
    const std::string after =
        ReplaceAll(ReplaceAll(c.after, "@BLOCK@", block), "@CRLFBLOCK@", CrlfBlock(block));
    EXPECT_EQ(ReadFile(content), after);
    // A second run finds the block it wrote and changes nothing.
    ASSERT_EQ(RunEnvpatcher({}).exitCode, 0);
    EXPECT_EQ(ReadFile(content), after);
    if (!c.link.empty()) {
        ASSERT_TRUE(fs::is_symlink(profileFile())) << "the link was replaced by a file";
        EXPECT_EQ(fs::read_symlink(profileFile()), c.link);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvpatcherProfile, ::testing::ValuesIn(kProfileCases), CaseName());

// bash reads the first of ~/.bash_profile, ~/.bash_login and ~/.profile that exists, and no
// other; other login shells read ~/.profile. Each gets the variables, and the user's lines stay.
//
// A block written by an earlier envpatcher into a file with "\r\n" line ends ("@OLD@" in a
// file's content) came after a blank line, which the shell runs as the command "\r", and its
// assignments give every value a trailing '\r'. Run from a login shell that read it, envpatcher
// takes its own old values back clean and rewrites the block without that line. Run again from
// that shell, which still holds the old values, it finds its files clean and exits 0, saying
// that a new login shell brings the clean values.
struct LoginCase {
    const char* name;
    std::map<std::string, std::string> before;  // file in HOME -> content
    std::vector<std::string> withBlock;         // the files that get the block
    const char* loginShell = nullptr;           // envpatcher runs from it, not with the variables
    const char* earlierInstall = nullptr;       // the folder of @OLD@ in ROOT; null: this install
    bool twice = false;                         // runs a second time from the same login shell
    const char* userShell = nullptr;            // SHELL of the run, when not the account's
    const char* accountShell = nullptr;         // the account's shell, when not root's own
};

constexpr const char* kNewLoginShellBringsThem =
    "The files already hold these values for this folder, without the carriage returns (\"\\r\") "
    "of GENICAM_GENTL64_PATH in this shell (a login shell that read the envpatcher block before "
    "it was mended keeps them); a new login shell brings the clean values.\n";

const LoginCase kLoginCases[] = {
    {"NoFileYet", {}, {".profile"}},
    {"ProfileOnly", {{".profile", "umask 022\n"}}, {".profile"}},
    {"BashProfile",
     {{".bash_profile", "export FROM_USER=1\n"}, {".profile", "umask 022\n"}},
     {".bash_profile", ".profile"}},
    {"BashLogin", {{".bash_login", "export FROM_USER=1"}}, {".bash_login", ".profile"}},
    {"BashProfileBeforeBashLogin",
     {{".bash_profile", "[ -f ~/.bashrc ] && . ~/.bashrc\n"}, {".bash_login", "export X=1\n"}},
     {".bash_profile", ".profile"}},
    // Files with "\r\n" line ends get a block in them that every shell reads clean.
    {"CrlfProfile", {{".profile", "# the user's own\r\n"}}, {".profile"}},
    {"CrlfBashProfile",
     {{".bash_profile", "# bash's own\r\n"}, {".profile", "umask 022\n"}},
     {".bash_profile", ".profile"}},
    {"EarlierCrlfBlockOfThisInstall",
     {{".profile", "# the user's own\r\n@OLD@"}},
     {".profile"},
     "sh"},
    {"EarlierCrlfBlockOfAnotherInstall",
     {{".bash_profile", "# bash's own\r\n@OLD@"}, {".profile", "umask 022\n"}},
     {".bash_profile", ".profile"},
     "bash",
     "old/bin"},
    {"EarlierCrlfBlockOfThisInstallRunTwice",
     {{".profile", "# the user's own\r\n@OLD@"}},
     {".profile"},
     "sh",
     nullptr,
     true},
    {"EarlierCrlfBlockOfAnotherInstallRunTwice",
     {{".bash_profile", "# bash's own\r\n@OLD@"}, {".profile", "umask 022\n"}},
     {".bash_profile", ".profile"},
     "bash",
     "old/bin",
     true},
    // Lines with "\r\n" line ends that name a variable but give none a carriage return: a
    // comment, a longer name, a line that sources a file and ends in a comment, and in that file
    // an assignment that ends in one.
    {"EarlierCrlfBlockRunTwiceBesideCleanLinesNamingTheVariables",
     {{".profile",
       "# GENICAM_GENTL64_PATH comes from the block\r\nMY_GENICAM_GENTL64_PATH=1\r\n. "
       "~/.shrc #\r\n@OLD@"},
      {".shrc", "export GENICAM_GENTL64_PATH=\"$GENICAM_GENTL64_PATH\" # kept\r\n"}},
     {".profile"},
     "sh",
     nullptr,
     true},
    // zsh reads .zprofile and fish its conf.d folder, not .profile: where one is the user's
    // login shell, its file gets the values too, and that shell is asked for them.
    {"ZshUser",
     {{".profile", "umask 022\n"}},
     {".profile", ".zprofile"},
     nullptr,
     nullptr,
     false,
     "/usr/bin/zsh"},
    {"ZshUserWithAZprofile",
     {{".zprofile", "export FROM_USER=1\r\n"}},
     {".profile", ".zprofile"},
     nullptr,
     nullptr,
     false,
     "/bin/zsh"},
    {"FishUser", {}, {".profile"}, nullptr, nullptr, false, "/usr/bin/fish"},
    // zsh's .zshenv, which every zsh reads first, names the folder of the .zprofile a login reads.
    {"ZdotdirSetInZshenv",
     {{".profile", "umask 022\n"}, {".zshenv", "ZDOTDIR=~/.zsh\n"}, {".zsh/.zprofile", ""}},
     {".profile", ".zsh/.zprofile"},
     nullptr,
     nullptr,
     false,
     "/usr/bin/zsh"},
    // ksh and mksh logins read ~/.profile, as sh does.
    {"KshUser", {}, {".profile"}, nullptr, nullptr, false, "/usr/bin/ksh"},
    {"MkshUser", {}, {".profile"}, nullptr, nullptr, false, "/bin/mksh"},
    // The account's shell was changed to zsh, and SHELL names the shell before until the next
    // login, which is zsh's.
    {"AccountShellZshWhileShellNamesBash",
     {{".profile", "umask 022\n"}},
     {".profile", ".zprofile"},
     nullptr,
     nullptr,
     false,
     "/bin/bash",
     "/usr/bin/zsh"},
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvpatcherLogin : public Envpatcher, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(EnvpatcherLogin, NewLoginShellsGetTheVariables) {
    const LoginCase& c = GetParam();
    const std::string block =
        ExpectedBlock("${NORVEX_VIREO_BIN}", "${NORVEX_VIREO_BIN64}:/opt/other");
    std::string earlier = block;
    if (c.earlierInstall) {
        const std::string folder = (root_ / c.earlierInstall).string();
        earlier = ReplaceAll(ReplaceAll(earlier, bin32().string(), folder + "/win32"),
                             bin64().string(), folder);
    }
    for (const auto& [file, content] : c.before)
        WriteFile(home() / file, ReplaceAll(content, "@OLD@", EarlierCrlfBlock(earlier)));
    std::vector<std::string> variables = {"GENICAM_GENTL64_PATH=/opt/other"};
    if (c.userShell) variables.push_back(std::string("SHELL=") + c.userShell);
    std::vector<std::string> command = EnvpatcherCommand(variables);
    if (c.loginShell)
        command = {"env",
                   "-i",
                   "HOME=" + home().string(),
                   c.loginShell,
                   "-l",
                   "-c",
                   c.twice ? "\"$0\" && exec \"$0\"" : "exec \"$0\"",
                   program().string()};
    if (c.accountShell) {
        const std::vector<std::string> account = WithAccountShell(c.accountShell);
        if (account.empty()) GTEST_SKIP() << "cannot give the account another shell here";
        command.insert(command.begin(), account.begin(), account.end());
    }
    const Result result = Run(command);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    if (c.twice) {
        ASSERT_GE(result.out.size(), std::string(kNewLoginShellBringsThem).size()) << result.out;
        EXPECT_EQ(
            result.out.substr(result.out.size() - std::string(kNewLoginShellBringsThem).size()),
            kNewLoginShellBringsThem);
    }
    for (const char* file :
         {".profile", ".bash_profile", ".bash_login", ".zprofile", ".zsh/.zprofile"}) {
        const auto before = c.before.find(file);
        const bool gotBlock = std::count(c.withBlock.begin(), c.withBlock.end(), file) > 0;
        if (!gotBlock) {
            if (before == c.before.end())
                EXPECT_FALSE(fs::exists(home() / file)) << file;
            else
                EXPECT_EQ(ReadFile(home() / file), before->second) << file;
            continue;
        }
        std::string expected =
            before == c.before.end() ? "" : ReplaceAll(before->second, "@OLD@", "");
        if (expected.find("\r\n") != std::string::npos) {
            EXPECT_EQ(ReadFile(home() / file), expected + CrlfBlock(block)) << file;
            continue;
        }
        if (!expected.empty()) expected += expected.back() == '\n' ? "\n" : "\n\n";
        EXPECT_EQ(ReadFile(home() / file), expected + block) << file;
    }
    const fs::path fishFile = home() / ".config" / "fish" / "conf.d" / "90-norvex-vireo.fish";
    std::vector<std::string> shells = {"bash", "sh"};
    for (const char* shell : {c.userShell, c.accountShell})
        if (shell && std::count(shells.begin(), shells.end(), fs::path(shell).filename()) == 0)
            shells.push_back(fs::path(shell).filename());
    if (shells.back() == "fish") {
        EXPECT_EQ(ReadFile(fishFile),
                  Expand("# Folders of the camera programs and their GenTL producer, written by "
                         "envpatcher.\n"
                         "set -gx NORVEX_VIREO_BIN '@BIN@'\n"
                         "set -gx NORVEX_VIREO_BIN64 '@BIN64@'\n"
                         "set -gx GENICAM_GENTL32_PATH \"$NORVEX_VIREO_BIN\"\n"
                         "set -gx GENICAM_GENTL64_PATH \"$NORVEX_VIREO_BIN64\"':/opt/other'\n"));
    } else {
        EXPECT_FALSE(fs::exists(fishFile));
    }
    for (const std::string& shell : shells) {
        const Result login = Run({"env", "-i", "HOME=" + home().string(), shell, "-l", "-c",
                                  "printf '%s' \"$GENICAM_GENTL64_PATH\""});
        EXPECT_EQ(login.exitCode, 0) << shell << ": " << login.err;
        EXPECT_EQ(login.err, "") << shell;
        EXPECT_EQ(login.out, bin64().string() + ":/opt/other") << shell;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvpatcherLogin, ::testing::ValuesIn(kLoginCases), CaseName());

// Only a regular file (or a link to one) is read or written: a FIFO would hang the program, a
// link to /dev/zero read without end, a link to /dev/null swallow the block. Each is refused
// before any file is written. The run is bounded in time and memory, so that a program that
// reads on cannot hang the test or take the machine's memory.
TEST_F(Envpatcher, FilesThatAreNotRegularAreRefusedBeforeAnyWrite) {
    std::vector<std::string> command = {"timeout", "60", "env", "-i", "HOME=" + home().string()};
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer reserves more address space than any bound allows; its own limit on
    // an allocation bounds the memory instead.
    command.push_back("ASAN_OPTIONS=max_allocation_size_mb=1024");
#else
    command.insert(command.begin(), {"prlimit", "--as=1073741824"});
#endif
    command.push_back(program().string());
    struct Case {
        const char* name;
        const char* file;  // in HOME
        const char* link;  // a link to this, or a FIFO when null
        const char* kind;
    };
    const Case cases[] = {
        {"FifoProfile", ".profile", nullptr, "a FIFO"},
        {"ProfileLinkedToDevZero", ".profile", "/dev/zero", "a character device"},
        {"ProfileLinkedToDevNull", ".profile", "/dev/null", "a character device"},
        {"FifoBashProfile", ".bash_profile", nullptr, "a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(home());
        const fs::path file = home() / c.file;
        if (c.link)
            fs::create_symlink(c.link, file);
        else
            ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
        const Result result = Run(command);
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_EQ(result.err, "Failed to update the persistent environment: cannot read \"" +
                                  file.string() + "\": " + c.kind +
                                  ", not a regular file; nothing was changed\n");
        EXPECT_FALSE(fs::exists(home() / ".config"));
        EXPECT_TRUE(c.link ? fs::is_symlink(file) : fs::is_fifo(file));
        if (std::string(c.file) != ".profile") {
            EXPECT_FALSE(fs::exists(profileFile()));
        }
    }
}

TEST_F(Envpatcher, VerboseListsEveryStep) {
    const Result result = RunEnvpatcher({"GENICAM_GENTL32_PATH=/srv/vireo/x:/a"}, {"-v"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The search path holds folders beyond its first entry, which a terminal's start-up files
    // might add, so new shells are asked before anything is written.
    EXPECT_EQ(result.out,
              Expand("Set NORVEX_VIREO_BIN to @BIN@\n"
                     "Set NORVEX_VIREO_BIN64 to @BIN64@\n" +
                     std::string(kAsking) +
                     "skipping /srv/vireo/x\n"
                     "Set GENICAM_GENTL32_PATH to ${NORVEX_VIREO_BIN}:/a\n"
                     "Set GENICAM_GENTL64_PATH to ${NORVEX_VIREO_BIN64}\n"
                     "Going to write @HOME@/.config/environment.d/90-norvex-vireo.conf\n"
                     "Going to write @HOME@/.profile\n"
                     "Succesfully persisted GENICAM_GENTL32_PATH\n"
                     "Succesfully persisted GENICAM_GENTL64_PATH\n"
                     "Succesfully persisted NORVEX_VIREO_BIN\n"
                     "Succesfully persisted NORVEX_VIREO_BIN64\n"));
}

TEST_F(Envpatcher, XdgConfigHomeChoosesTheEnvironmentDFolder) {
    const Result result = RunEnvpatcher({"XDG_CONFIG_HOME=@ROOT@/config"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(root_ / "config" / "environment.d" / kConfName),
              ExpectedConf("${NORVEX_VIREO_BIN}", "${NORVEX_VIREO_BIN64}"));
    EXPECT_FALSE(fs::exists(confFile()));
}

TEST_F(Envpatcher, HelpAndBadCommandLinesExitOneAndWriteNothing) {
    const Result help = RunEnvpatcher({}, {"--help"});
    EXPECT_EQ(help.exitCode, 1);
    EXPECT_EQ(help.out,
              "Options:\n"
              "  -h [ --help ]         print help\n"
              "  -v [ --verbose ]      Enable verbose output.\n"
              "  --skip-check SHELL    Ask no new SHELL login shell or terminal what it holds.\n"
              "\n");

    for (const char* bad : {"--bogus", "stray"}) {
        const Result result = RunEnvpatcher({}, {bad});
        EXPECT_EQ(result.exitCode, 1) << bad;
        EXPECT_EQ(result.err.rfind("Exception occurred:\n", 0), 0u) << bad << ": " << result.err;
        EXPECT_EQ(result.out, "") << bad;
    }
    EXPECT_FALSE(fs::exists(home() / ".config"));
    EXPECT_FALSE(fs::exists(profileFile()));
}

// Every failure to store ends in exit code 1 and names the file and the reason, and the
// files already there are not damaged.
TEST_F(Envpatcher, FailedPersistIsReportedAsFailure) {
    struct FailureCase {
        const char* name;
        std::string homeValue;
        std::string message;
    };
    WriteFile(root_ / "file", "x");
    const FailureCase cases[] = {
        {"HomeUnderAFile", "@ROOT@/file/home",
         "Failed to update the persistent environment: cannot create the folder "
         "\"@ROOT@/file/home/.config/environment.d\": Not a directory\n"},
        {"HomeRelative", "home",
         "Failed to update the persistent environment: HOME is not set to an absolute path\n"},
    };
    for (const FailureCase& c : cases) {
        const Result result = RunEnvpatcher({}, {"-v"}, Expand(c.homeValue));
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.err, Expand(c.message)) << c.name;
        EXPECT_NE(result.out.find("Failed to persist NORVEX_VIREO_BIN64\n"), std::string::npos)
            << c.name;
        EXPECT_EQ(result.out.find("Succesfully persisted"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "home")) << "a relative HOME was used";
}

TEST_F(Envpatcher, ReadOnlyHomeExitsOne) {
    fs::permissions(home(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // root may write anywhere, so as root the program runs as "nobody" to meet the read-only
    // folder.
    const Result result = RunEnvpatcher({}, {}, "", geteuid() == 0);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_EQ(result.err,
              Expand("Failed to update the persistent environment: cannot create "
                     "\"@HOME@/.config/environment.d/90-norvex-vireo.conf\": Permission denied; "
                     "nothing was changed\n"));
    EXPECT_FALSE(fs::exists(profileFile()));
}

// A value with a line break could end the block early in ~/.profile (a line that reads as the
// end marker) and breaks the one-line assignments of environment.d: refused, nothing changes.
TEST_F(Envpatcher, ValueWithALineBreakIsRefused) {
    struct Case {
        const char* name;
        std::string variable;
    };
    const Case cases[] = {
        {"EndMarkerAfterANewline",
         std::string("GENICAM_GENTL64_PATH=/a\n# <<< envpatcher <<<\n/b")},
        {"Newline", "GENICAM_GENTL32_PATH=/a\n/b"},
        {"CarriageReturn", "GENICAM_GENTL64_PATH=/a\r"},
    };
    const std::string before = "umask 022\n";
    for (const Case& c : cases) {
        WriteFile(profileFile(), before);
        const Result result = RunEnvpatcher({c.variable});
        EXPECT_EQ(result.exitCode, 1) << c.name;
        const std::string name = c.variable.substr(0, c.variable.find('='));
        // A carriage return is named as what it is, with the ways to a value without it.
        const std::string reason =
            c.variable.find('\n') != std::string::npos
                ? " holds a line break, which cannot be stored; nothing was changed (remove the "
                  "line break from " +
                      name + " and run again)\n"
                : " holds a carriage return (\"\\r\"), which cannot be stored; nothing was "
                  "changed (no login or start-up file, nor a file one sources, has \"\\r\\n\" line "
                  "ends now, so this shell holds the value from before: open a new login shell (or "
                  "log in "
                  "again) and run envpatcher there, or remove the carriage return from " +
                      name + " and run again)\n";
        EXPECT_EQ(result.err,
                  "Failed to update the persistent environment: the value of " + name + reason)
            << c.name;
        EXPECT_EQ(ReadFile(profileFile()), before) << c.name;
        EXPECT_FALSE(fs::exists(home() / ".config")) << c.name;
    }
}

// A carriage return that a line of the user's own gives one of the variables comes back in every
// new login shell (or terminal, from a terminal's start-up file), whatever form the line has and
// whichever file the shell reads it from: run from a login shell (or terminal) holding it,
// envpatcher refuses, naming the file, the line and the variable where a line names it, also
// when its own files already hold the values clean, and changes nothing, not even a folder. What
// new login shells hold is asked of them, so a line that gives the carriage return without naming
// the variable, or one in a file that cannot be followed, is refused too. Each case runs twice from
// the same shell. In the cases with an earlier block ("@OLD@", which also gives the other variables
// a carriage return in this shell only) the first run refuses too, as mending that block would
// leave the user's line, and its carriage return, to every new login shell. The advice, once
// followed, works: with every file given "\n" line ends, a third run from the same old shell either
// stores the values, so that new login shells hold them clean, or changes nothing and says that a
// new login shell is the way; a run from a new login shell succeeds. With no such line (a case
// without a refused file) the first run mends the block, and the second says that a new login shell
// brings the clean values. Each run says once that it asks new shells, and new shells and terminals
// hold each folder once and no empty entry.
enum class From {
    LoginShell,  // the runs come from a login shell of loginShell
    Terminal,    // from a terminal of it: a login shell, then an interactive one in its place
    TerminalCarriageReturnTakenOff,  // from such a terminal, the user having taken the '\r' off
};

struct ForeignLineCase {
    const char* name;
    std::map<std::string, std::string> files;  // in HOME; @STORED@ is ~/.profile as a run left it
    const char* loginShell;
    const char* file;                 // of the line refused, in HOME; null: nothing is refused
    int line;                         // 0: no line names the variable, and new shells tell
    const char* refusal = nullptr;    // when no line names it: the message, with the placeholders
    const char* userShell = nullptr;  // SHELL of the runs, when not the account's
    From from = From::LoginShell;
    bool storedBefore = true;  // a run stored the values before the files were laid out
};

// A file that a login file sources in a loop appends to the search path, with "\r\n" line ends;
// with no block yet, a login shell holds the carriage return with the folder.
const std::map<std::string, std::string> kLoopSourcedAppend = {
    {".profile", "for f in \"$HOME\"/.profile.d/*.sh; do . \"$f\"; done\n"},
    {".profile.d/camera.sh",
     "export GENICAM_GENTL64_PATH=\"$GENICAM_GENTL64_PATH:/opt/mine\"\r\n"}};
constexpr const char* kLoopSourcedAppendRefusal =
    "the value of GENICAM_GENTL64_PATH holds a carriage return (\"\\r\"), which cannot be stored; "
    "nothing was changed (a new login shell (bash -l) holds a carriage return (\"\\r\") in "
    "GENICAM_GENTL64_PATH, as \":/opt/mine\\r\" (no login or start-up file, nor a file one "
    "sources by a name envpatcher can follow, has \"\\r\\n\" line ends: give the file that gives "
    "it (one sourced in a loop or by a name built from variables, or /etc/profile) \"\\n\" line "
    "ends, open a new login shell (or log in again) and run envpatcher there))";

// zsh terminals append to the search path, with "\r\n" line ends.
const std::map<std::string, std::string> kZshrcAppend = {
    {".zshrc", "export GENICAM_GENTL64_PATH=\"${GENICAM_GENTL64_PATH}:/opt/mine\"\r\n"}};

const ForeignLineCase kForeignLineCases[] = {
    {"ExportAfterTheBlock",
     {{".profile", "@STORED@export GENICAM_GENTL64_PATH=\"${NORVEX_VIREO_BIN64}:/opt/other\"\r\n"}},
     "sh",
     ".profile",
     8},
    {"ExportAfterAnEarlierBlock",
     {{".profile",
       "# the user's own\r\n@OLD@export "
       "GENICAM_GENTL64_PATH=\"${NORVEX_VIREO_BIN64}:/opt/other\"\r\n"}},
     "sh",
     ".profile",
     10},
    {"AppendedTo",
     {{".bash_profile", "# bash's own\r\n@OLD@GENICAM_GENTL64_PATH+=\":/opt/mine\"\r\n"},
      {".profile", "umask 022\n"}},
     "bash",
     ".bash_profile",
     10},
    {"DeclaredExported",
     {{".bash_profile",
       "# bash's own\r\n@OLD@declare -x "
       "GENICAM_GENTL64_PATH=\"${NORVEX_VIREO_BIN64}:/opt/other\"\r\n"},
      {".profile", "umask 022\n"}},
     "bash",
     ".bash_profile",
     10},
    {"SecondAssignmentOfAnExport",
     {{".profile",
       "# the user's own\r\n@OLD@export MYX=1 "
       "GENICAM_GENTL64_PATH=\"${NORVEX_VIREO_BIN64}:/opt/other\"\r\n"}},
     "sh",
     ".profile",
     10},
    {"InTheBashrcTheProfileSources",
     {{".profile", "@STORED@if [ -f \"$HOME/.bashrc\" ]; then\n    . \"$HOME/.bashrc\"\nfi\n"},
      {".bashrc",
       "alias ll='ls -l'\r\nexport GENICAM_GENTL64_PATH=\"${NORVEX_VIREO_BIN64}:/opt/other\"\r\n"}},
     "bash",
     ".bashrc",
     2},
    {"InAFileThatASourcedFileSources",
     {{".profile", "@STORED@[ -f ~/.bashrc ] && . ~/.bashrc\n"},
      {".bashrc", "source \"${HOME}\"/.bash_aliases\n"},
      {".bash_aliases", "GENICAM_GENTL64_PATH=\"${NORVEX_VIREO_BIN64}:/opt/other\"\r\n"}},
     "bash",
     ".bash_aliases",
     1},
    // The line that names the variable ends in a comment, which takes its own '\r' in; the one
    // before it gives the carriage return through another variable.
    {"ThroughAVariableOfTheUsers",
     {{".profile",
       "# the user's own\r\n@OLD@MINE=/opt/mine\r\nexport "
       "GENICAM_GENTL64_PATH=\"${GENICAM_GENTL64_PATH}:$MINE\" # my camera\r\n"}},
     "sh",
     ".profile",
     0,
     "a new login shell (bash -l) holds a carriage return (\"\\r\") in GENICAM_GENTL64_PATH, as "
     "\"@BIN64@:/opt/other:/opt/mine\\r\" (\"@HOME@/.profile\" has \"\\r\\n\" line "
     "ends: give that file \"\\n\" line ends, open a new login shell (or log in again) and run "
     "envpatcher there); nothing was changed"},
    {"InAFileALoopSources",
     {{".profile", "@STORED@for f in \"$HOME\"/.profile.d/*.sh; do . \"$f\"; done\n"},
      {".profile.d/camera.sh",
       "export GENICAM_GENTL64_PATH=\"${NORVEX_VIREO_BIN64}:/opt/other\"\r\n"}},
     "sh",
     ".profile.d/camera.sh",
     0,
     "a new login shell (bash -l) holds a carriage return (\"\\r\") in GENICAM_GENTL64_PATH, as "
     "\"@BIN64@:/opt/other\\r\" (no login or start-up file, nor a file one sources by a name "
     "envpatcher can follow, has \"\\r\\n\" line ends: give the file that gives it (one sourced "
     "in a loop or by a name built from variables, or /etc/profile) \"\\n\" line ends, open a new "
     "login shell (or log in again) and run envpatcher there); nothing was changed"},
    // With no block yet to compare with, the values a new login shell holds are asked for
    // before the run can say that this shell holds its carriage return from before.
    {"InAFileALoopSourcesBeforeAnyBlock", kLoopSourcedAppend, "sh", ".profile.d/camera.sh", 0,
     kLoopSourcedAppendRefusal},
    // zsh reads .zprofile, not .profile: for a zsh user that file gets the block, and its lines
    // are read as the others.
    {"ZshUsersLineAfterTheBlock",
     {{".zprofile", "@STORED@export GENICAM_GENTL64_PATH=\"$GENICAM_GENTL64_PATH:/opt/mine\"\r\n"}},
     "zsh",
     ".zprofile",
     8,
     nullptr,
     "/usr/bin/zsh"},
    {"OnlyTheEarlierBlockGivesThem",
     {{".bash_profile", "# GENICAM_GENTL64_PATH comes from the block\r\n@OLD@umask 022\r\n"},
      {".profile", "umask 022\n"}},
     "bash",
     nullptr,
     0},
    // A terminal's start-up file, which no login file sources, appends to the search path, also
    // before any value is stored: the terminal holds its carriage return. Once the file is
    // mended, the folder it appends is its own to add, not the block's.
    {"ZshTerminalsStartUpFile", kZshrcAppend, "zsh", ".zshrc", 1, nullptr, "/usr/bin/zsh",
     From::Terminal, false},
    {"BashTerminalsStartUpFile",
     {{".bashrc",
       "alias ll='ls -l'\r\nexport GENICAM_GENTL64_PATH=\"$GENICAM_GENTL64_PATH:/opt/mine\"\r\n"}},
     "bash",
     ".bashrc",
     2,
     nullptr,
     nullptr,
     From::Terminal},
    // Without the carriage return this terminal held, the values would be stored, and the next
    // terminal would hold one again: new terminals are asked.
    {"ZshTerminalsStartUpFileCarriageReturnTakenOffByHand", kZshrcAppend, "zsh", ".zshrc", 0,
     "a new terminal (zsh -i) holds a carriage return (\"\\r\") in GENICAM_GENTL64_PATH, as "
     "\"@BIN64@:/opt/mine\\r\" (\"@HOME@/.zshrc\" line 1 names GENICAM_GENTL64_PATH and has "
     "\"\\r\\n\" line ends: give that file \"\\n\" line ends, open a new terminal and run "
     "envpatcher there); nothing was changed",
     "/usr/bin/zsh", From::TerminalCarriageReturnTakenOff, false},
    // fish makes folders of its own in the home as it starts; a refused run leaves none.
    {"FishUserBeforeAnyFolderOfFish", kLoopSourcedAppend, "sh", ".profile.d/camera.sh", 0,
     kLoopSourcedAppendRefusal, "/usr/bin/fish", From::LoginShell, false},
};

void PrintTo(const ForeignLineCase& c, std::ostream* os) {
    *os << c.name;
}

// A home of the table above, and runs of envpatcher from one of its login shells or terminals.
class EnvpatcherForeignHome : public Envpatcher {
protected:
    // The variables of the case's login shell, or terminal, as `name=value` words for a run from
    // it, with SHELL naming the user's login shell where the case has one.
    std::vector<std::string> LoginShellEnvironment(const ForeignLineCase& c) const {
        std::vector<std::string> environment;
        const auto values = c.from == From::LoginShell ? LoginShellVariables(c.loginShell)
                                                       : TerminalVariables(c.loginShell);
        for (const auto& [name, value] : values)
            environment.push_back(name + "=" +
                                  (c.from == From::TerminalCarriageReturnTakenOff
                                       ? ReplaceAll(value, "\r", "")
                                       : value));
        if (c.userShell) environment.push_back(std::string("SHELL=") + c.userShell);
        return environment;
    }

    // New login shells, and new terminals of the user's shells (the account's, bash, and the
    // case's), hold no carriage return, and each folder once, without an empty entry.
    void ExpectCleanNewLoginShells(const ForeignLineCase& c) const {
        std::vector<std::string> shells = {"bash", "sh"};
        std::vector<std::string> terminals = {"bash"};
        if (c.userShell) {
            shells.push_back(fs::path(c.userShell).filename());
            if (shells.back() != "sh") terminals.push_back(shells.back());
        }
        const auto expectClean = [](const std::map<std::string, std::string>& values,
                                    const std::string& shell) {
            for (const auto& [name, value] : values) {
                EXPECT_EQ(value.find('\r'), std::string::npos)
                    << shell << ": " << name << "=" << value;
                if (name.find("PATH") == std::string::npos) continue;
                std::vector<std::string> pieces = SplitAt(value, ':');
                if (!value.empty() && value.back() == ':') pieces.emplace_back();
                std::sort(pieces.begin(), pieces.end());
                EXPECT_EQ(std::adjacent_find(pieces.begin(), pieces.end()), pieces.end())
                    << shell << ": " << name << "=" << value;
                EXPECT_EQ(std::count(pieces.begin(), pieces.end(), ""), 0)
                    << shell << ": " << name << "=" << value;
            }
        };
        for (const std::string& shell : shells)
            expectClean(LoginShellVariables(shell), shell + " -l");
        for (const std::string& shell : terminals)
            expectClean(TerminalVariables(shell), shell + " -i");
    }

    // Stores the values once where the case says so, then lays out the case's files.
    void MakeHome(const ForeignLineCase& c) const {
        std::vector<std::string> variables = {"GENICAM_GENTL32_PATH=/opt/other32",
                                              "GENICAM_GENTL64_PATH=/opt/other"};
        if (c.userShell) variables.push_back(std::string("SHELL=") + c.userShell);
        if (c.storedBefore) {
            ASSERT_EQ(RunEnvpatcher(variables).exitCode, 0);
        }
        const std::string stored = ReadFile(profileFile());
        const std::string earlier = EarlierCrlfBlock(
            ExpectedBlock("${NORVEX_VIREO_BIN}:/opt/other32", "${NORVEX_VIREO_BIN64}:/opt/other"));
        for (const auto& [file, content] : c.files) {
            fs::create_directories((home() / file).parent_path());
            WriteFile(home() / file,
                      ReplaceAll(ReplaceAll(content, "@STORED@", stored), "@OLD@", earlier));
        }
    }

    static const ForeignLineCase& Case(const std::string& name) {
        for (const ForeignLineCase& c : kForeignLineCases)
            if (name == c.name) return c;
        throw std::out_of_range(name);
    }
};

class EnvpatcherForeignLine : public EnvpatcherForeignHome,
                              public ::testing::WithParamInterface<ForeignLineCase> {};

TEST_P(EnvpatcherForeignLine, CarriageReturnOfTheUsersOwnLineIsRefused) {
    const ForeignLineCase& c = GetParam();
    MakeHome(c);
    const std::vector<std::string> shell = LoginShellEnvironment(c);
    ASSERT_EQ(shell.size(), c.userShell ? 5u : 4u);

    std::map<std::string, std::string> files = HomeFiles();
    if (!c.file) {
        const Result first = RunEnvpatcher(shell);
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_NE(HomeFiles(), files);
        ExpectCleanNewLoginShells(c);
        files = HomeFiles();
        const Result second = RunEnvpatcher(shell);
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_NE(second.out.find("a new login shell brings the clean values."), std::string::npos)
            << second.out;
        EXPECT_EQ(HomeFiles(), files);
        return;
    }
    const bool terminal = c.from != From::LoginShell;
    const std::string refusal =
        c.line == 0
            ? Expand(c.refusal)
            : "the value of GENICAM_GENTL64_PATH holds a carriage return (\"\\r\"), which cannot "
              "be stored; nothing was changed (\"" +
                  (home() / c.file).string() + "\" line " + std::to_string(c.line) +
                  " names GENICAM_GENTL64_PATH and has \"\\r\\n\" line ends, so every new " +
                  (terminal ? "terminal" : "login shell") +
                  " can hold a carriage return in GENICAM_GENTL64_PATH: give that file \"\\n\" "
                  "line "
                  "ends, open a new " +
                  (terminal ? "terminal" : "login shell (or log in again)") +
                  " and run envpatcher there)";
    for (const char* run : {"first", "second"}) {
        const Result result = RunEnvpatcher(shell);
        EXPECT_EQ(result.exitCode, 1) << run << " run: " << result.out;
        EXPECT_EQ(result.err, "Failed to update the persistent environment: " + refusal + "\n")
            << run << " run";
        EXPECT_EQ(HomeFiles(), files) << run << " run";
        EXPECT_EQ(result.out.find("Asking new"), result.out.rfind("Asking new")) << result.out;
    }
    // The refusal is due: a new login shell, or terminal, holds the carriage return again.
    const std::string session =
        (terminal ? TerminalVariables(c.loginShell)
                  : LoginShellVariables(c.loginShell))["GENICAM_GENTL64_PATH"];
    EXPECT_NE(session.find('\r'), std::string::npos) << session;

    // The advice followed: every file gets "\n" line ends.
    for (const auto& [file, content] : HomeFiles())
        if (file.back() != '/') WriteFile(file, ReplaceAll(content, "\r\n", "\n"));
    files = HomeFiles();
    const Result third = RunEnvpatcher(shell);
    if (third.exitCode == 0) {
        ExpectCleanNewLoginShells(c);
    } else {
        EXPECT_EQ(third.exitCode, 1);
        EXPECT_NE(third.err.find("open a new login shell (or log in again) and run envpatcher "
                                 "there"),
                  std::string::npos)
            << third.err;
        EXPECT_EQ(HomeFiles(), files);
    }
    const Result fromNewLoginShell = RunEnvpatcher(LoginShellEnvironment(c));
    EXPECT_EQ(fromNewLoginShell.exitCode, 0) << fromNewLoginShell.err;
    ExpectCleanNewLoginShells(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvpatcherForeignLine, ::testing::ValuesIn(kForeignLineCases),
                         CaseName());

// A signal from the first write to the end of the put-back leaves no half-done state: in a home
// that the check refuses once the files are written, a signal while a new login shell is asked
// puts every file back byte for byte, ends the shell with what it started, and then ends the
// run by that signal. The run has said what it waits for. SIGPIPE is what a reader of the output
// that went away gives the next write.
TEST_F(EnvpatcherForeignHome, SignalDuringTheCheckPutsEveryFileBack) {
    const ForeignLineCase& c = Case("ThroughAVariableOfTheUsers");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(home());
        fs::remove(root_ / "asked");
        fs::create_directories(home());
        MakeHome(c);
        const std::vector<std::string> shell = LoginShellEnvironment(c);
        // A login file that, once envpatcher has written its block, says that a login shell
        // reads it and then waits.
        WriteFile(profileFile(), ReadFile(profileFile()) + ". ~/.slow #\r\n");
        WriteFile(home() / ".slow",
                  Expand("if grep -q '^export NORVEX_VIREO_BIN64=.* #' ~/.profile; then\n"
                         "    echo $$ >@ROOT@/asked.tmp && mv @ROOT@/asked.tmp @ROOT@/asked\n"
                         "    sleep 600\n"
                         "fi\n"));
        const std::map<std::string, std::string> files = HomeFiles();

        const pid_t pid = Start(EnvpatcherCommand(shell));
        for (int i = 0; i < 600 && !fs::exists(root_ / "asked"); ++i)
            usleep(100000);
        ASSERT_TRUE(fs::exists(root_ / "asked")) << "no login shell read the files as written";
        ASSERT_EQ(kill(pid, signal), 0);
        const Result result = Wait(pid);

        EXPECT_EQ(result.signal, signal) << result.exitCode << ": " << result.err;
        EXPECT_EQ(HomeFiles(), files);
        EXPECT_NE(result.out.find(kAsking), std::string::npos) << result.out;
        // bash is asked first; on a machine slow enough for its time limit to pass, sh.
        const std::string interrupted =
            "Failed to update the persistent environment: interrupted by SIG" +
            std::string(sigabbrev_np(signal)) + " while asking ";
        EXPECT_EQ(result.err.rfind(interrupted, 0), 0u) << result.err;
        const std::string end = " -l; nothing was changed\n";
        EXPECT_TRUE(result.err.size() > end.size() &&
                    result.err.compare(result.err.size() - end.size(), end.size(), end) == 0)
            << result.err;
        EXPECT_TRUE(Ended(SplitAt(ReadFile(root_ / "asked"), '\n').at(0)));
    }
}

// Refused once the files are written, as new login shells still hold a carriage return, the run
// puts every file back as it was: the linked profile byte for byte and still linked, and the
// environment.d file with the folders made for it gone again.
TEST_F(Envpatcher, RefusalAfterWritingPutsEveryFileBack) {
    fs::create_directories(root_ / "dotfiles");
    // The block goes where the old one is, before the user's line.
    const std::string profile =
        "# >>> envpatcher >>>\r\n# <<< envpatcher <<<\r\nexport GENICAM_GENTL64_PATH=/opt/mine\r\n";
    WriteFile(root_ / "dotfiles" / "profile", profile);
    fs::create_symlink(root_ / "dotfiles" / "profile", profileFile());

    const Result result = RunEnvpatcher({});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_EQ(result.err,
              Expand("Failed to update the persistent environment: a new login shell (bash -l) "
                     "holds a carriage return (\"\\r\") in GENICAM_GENTL64_PATH, as "
                     "\"/opt/mine\\r\" (\"@HOME@/.profile\" line 3 names GENICAM_GENTL64_PATH and "
                     "has \"\\r\\n\" line ends: give that file \"\\n\" line ends, open a new login "
                     "shell (or log in again) and run envpatcher there); nothing was changed\n"));
    EXPECT_TRUE(fs::is_symlink(profileFile()));
    EXPECT_EQ(ReadFile(root_ / "dotfiles" / "profile"), profile);
    EXPECT_FALSE(fs::exists(home() / ".config"));
    EXPECT_EQ(TemporaryProfiles(), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(root_ / "dotfiles"))
        EXPECT_EQ(entry.path().filename(), "profile");
}

// A login shell that cannot be asked, or that does not get the values, gives no all-clear: the
// run stores the values, says why, names what the user can do (check it by hand, or leave that
// shell out with --skip-check), and exits 1; the other shells' answers still count. A login
// file that hangs is ended, with what it started, so that it cannot hang the run. A login shell
// envpatcher does not know is named the same way.
TEST_F(Envpatcher, LoginShellThatCannotBeAskedGivesNoAllClear) {
    fs::create_directories(root_ / "only-sh");
    fs::create_symlink("/bin/sh", root_ / "only-sh" / "sh");
    const std::string check =
        "The files hold these values, but whether a new login shell holds them without carriage "
        "returns (\"\\r\") could not be checked: ";
    const auto wayForward = [](const std::string& shell) {
        return " (check it by hand: in \"" + shell +
               " -l -c env | grep -e GENTL -e VIREO_BIN | cat -v\" a carriage return shows as ^M; "
               "or leave it unasked: envpatcher --skip-check=" +
               shell + ")";
    };
    const std::string bashSyntax = "names=(a b)\necho \"${names[1]}\" >/dev/null\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // in HOME
        std::vector<std::string> variables;
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // @ROOT@ and @HOME@ filled in
        bool written = true;
    };
    const Case cases[] = {
        {"NoBash",
         {{".profile", "umask 022\n"}},
         {"PATH=@ROOT@/only-sh"},
         {},
         1,
         check + "bash was not found" + wayForward("bash") + "\n"},
        {"NoBashLeftOut",
         {{".profile", "umask 022\n"}},
         {"PATH=@ROOT@/only-sh"},
         {"--skip-check=bash"},
         0,
         ""},
        {"ProfileEndsTheShell",
         {{".profile", "exit 0\n"}},
         {},
         {},
         1,
         check + "bash -l ended before it printed the values (a login file may end the shell)" +
             wayForward("bash") +
             "; sh -l ended before it printed the values (a login file may end the shell)" +
             wayForward("sh") + "\n"},
        // A terminal's start-up file that ends the shell (as one that runs another shell in
        // its place does) leaves what new terminals hold unknown.
        {"TerminalStartUpFileEndsTheShell",
         {{".profile", "umask 022\n"}, {".bashrc", "exit 0\n"}},
         {},
         {},
         1,
         check +
             "bash -i ended before it printed the values (a start-up file may end the shell) "
             "(check it by hand: in a new terminal, \"env | grep -e GENTL -e VIREO_BIN | cat -v\" "
             "shows a carriage return as ^M; or leave it unasked: envpatcher --skip-check=bash)\n"},
        {"BashSyntaxInProfile",
         {{".profile", bashSyntax}},
         {},
         {},
         1,
         check + "sh -l ended before it printed the values (a login file may end the shell)" +
             wayForward("sh") + "\n"},
        {"BashSyntaxInProfileLeftOut",
         {{".profile", bashSyntax}},
         {},
         {"--skip-check", "sh"},
         0,
         ""},
        // sh cannot be asked, and bash's answer refuses the run all the same.
        {"BashSyntaxInProfileAndACarriageReturnForBash",
         {{".profile", bashSyntax},
          {".bash_profile",
           "# >>> envpatcher >>>\n# <<< envpatcher <<<\nexport "
           "GENICAM_GENTL64_PATH=\"$GENICAM_GENTL64_PATH:/x\"\r\n"}},
         {},
         {},
         1,
         "Failed to update the persistent environment: a new login shell (bash -l) holds a "
         "carriage return (\"\\r\") in GENICAM_GENTL64_PATH, as \"@ROOT@/install/bin:/x\\r\" "
         "(\"@HOME@/.bash_profile\" line 3 names GENICAM_GENTL64_PATH and has \"\\r\\n\" line "
         "ends: give that file \"\\n\" line ends, open a new login shell (or log in again) and "
         "run envpatcher there); nothing was changed\n",
         false},
        {"ProfileHangsInBash",
         {{".profile",
           "if [ -n \"$BASH_VERSION\" ]; then sleep 600 & echo $! >~/sleeper; wait; fi\n"}},
         {},
         {},
         1,
         check +
             "bash -l did not finish within 10 seconds (a login file may wait for input or hang)" +
             wayForward("bash") + "\n"},
        // zsh reads .zlogin after .zprofile; its terminals, which the login starts, hold the
        // same and are not named again.
        {"ZloginSetsThemAgain",
         {{".profile", "umask 022\n"}, {".zlogin", "export NORVEX_VIREO_BIN64=/elsewhere\n"}},
         {"SHELL=/usr/bin/zsh"},
         {},
         1,
         "The files hold these values, but not every login shell gets them: zsh -l does not hold "
         "the values (NORVEX_VIREO_BIN64 is \"/elsewhere\" and GENICAM_GENTL64_PATH \"@BIN64@\"): "
         "a line after the envpatcher block in \"@HOME@/.zprofile\", or one in .zlogin, may set "
         "them again" +
             wayForward("zsh") + "\n"},
        {"UnknownLoginShell",
         {{".profile", "umask 022\n"}},
         {"SHELL=/bin/tcsh"},
         {},
         1,
         check + "your login shell is /bin/tcsh, whose login files envpatcher does not know: its "
                 "logins get the values only from a line of yours that sets them as envpatcher's "
                 "environment.d file does (once there is one: envpatcher --skip-check=tcsh)\n"},
        {"UnknownLoginShellLeftOut",
         {{".profile", "umask 022\n"}},
         {"SHELL=/bin/tcsh"},
         {"--skip-check=tcsh"},
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(home());
        for (const auto& [file, content] : c.files) {
            fs::create_directories((home() / file).parent_path());
            WriteFile(home() / file, content);
        }
        std::vector<std::string> command = EnvpatcherCommand(c.variables, c.args);
        command.insert(command.begin(), {"timeout", "120"});
        const Result result = Run(command);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
        EXPECT_EQ(result.err, Expand(c.err));
        const std::string profile = c.files.at(".profile");
        if (c.written) {
            EXPECT_EQ(ReadFile(profileFile()).rfind(profile + "\n# >>> envpatcher >>>\n", 0), 0u);
            EXPECT_TRUE(fs::exists(confFile()));
        } else {
            EXPECT_EQ(ReadFile(profileFile()), profile);
            EXPECT_FALSE(fs::exists(confFile()));
        }
        if (fs::exists(home() / "sleeper")) {
            // The sleep the profile started is ended (and reaped, or a zombie until it is).
            EXPECT_TRUE(Ended(SplitAt(ReadFile(home() / "sleeper"), '\n').at(0)));
        }
    }
}

// The login shells asked run the login files without a terminal, in a session of their own: a
// prompt on /dev/tty fails at once instead of showing and waiting, and what the files start
// (in the shell's process group, or in a session of its own, as an agent does) is ended once
// the shell has answered. envpatcher runs here with a terminal of its own.
TEST_F(Envpatcher, LoginFilesRunWithoutATerminalAndWhatTheyStartIsEnded) {
    WriteFile(profileFile(),
              Expand("if [ -n \"$BASH_VERSION\" ]; then\n"
                     "    printf 'Passphrase? ' >/dev/tty && read -r answer </dev/tty\n"
                     "fi\n"
                     "sleep 600 & echo $! >>@ROOT@/started\n"
                     "setsid sleep 600 & echo $! >>@ROOT@/started\n"));
    std::string command;
    for (const std::string& word : EnvpatcherCommand({}))
        command += "'" + word + "' ";
    const Result result = Run({"timeout", "120", "script", "-qec", command, "/dev/null"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out.find("Passphrase?"), std::string::npos) << result.out;
    const std::vector<std::string> started = SplitAt(ReadFile(root_ / "started"), '\n');
    EXPECT_EQ(started.size(), 4u);  // two by each login shell asked
    for (const std::string& pid : started)
        EXPECT_TRUE(Ended(pid)) << pid;
}

// The user's own lines after the envpatcher block, and in a terminal's start-up file, stay
// theirs: a run from a login shell, or a terminal, takes what they add into the block no more,
// so runs one after the other change nothing; what the session adds on its own is kept, each
// folder is on the path once, and new terminals hold each once. A run that asks new shells
// before and after it writes the files says so once.
TEST_F(Envpatcher, RunsFromNewLoginShellsDoNotGrowTheSearchPath) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "login shell");
        fs::remove_all(home());
        fs::create_directories(home());
        ASSERT_EQ(RunEnvpatcher({"GENICAM_GENTL64_PATH=/opt/other"}).exitCode, 0);
        const std::string userLines =
            "export GENICAM_GENTL64_PATH=\"$GENICAM_GENTL64_PATH:/opt/mine\"\n"
            "GENICAM_GENTL64_PATH=\"/opt/first:$GENICAM_GENTL64_PATH\"\n";
        WriteFile(profileFile(), ReadFile(profileFile()) + userLines);
        WriteFile(home() / ".bashrc",
                  "export GENICAM_GENTL64_PATH=\"$GENICAM_GENTL64_PATH:/opt/term\"\n");
        const std::string held = "/opt/first:" + bin64().string() + ":/opt/other:/opt/mine";
        const auto session = [&](const std::string& more) {
            std::vector<std::string> variables;
            for (const auto& [name, value] :
                 terminal ? TerminalVariables("bash") : LoginShellVariables("bash"))
                variables.push_back(name + "=" + value +
                                    (name == "GENICAM_GENTL64_PATH" ? more : ""));
            return variables;
        };
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(run);
            const Result result = RunEnvpatcher(session(""));
            EXPECT_EQ(result.exitCode, 0) << result.err;
            WithoutAsking(result.out);
            EXPECT_EQ(ReadFile(profileFile()),
                      ExpectedBlock("${NORVEX_VIREO_BIN}", "${NORVEX_VIREO_BIN64}:/opt/other") +
                          userLines);
            for (const char* shell : {"bash", "sh"})
                EXPECT_EQ(LoginShellVariables(shell)["GENICAM_GENTL64_PATH"], held) << shell;
            EXPECT_EQ(TerminalVariables("bash")["GENICAM_GENTL64_PATH"], held + ":/opt/term");
        }
        const Result result = RunEnvpatcher(session(":/opt/new:/opt/other:/opt/new"));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(
            ReadFile(profileFile()),
            ExpectedBlock("${NORVEX_VIREO_BIN}", "${NORVEX_VIREO_BIN64}:/opt/other:/opt/new") +
                userLines);
    }
}

TEST_F(Envpatcher, UnusableProfileIsReportedAndLeftAlone) {
    // A directory in place of ~/.profile: refused before the environment.d file is written.
    fs::create_directories(profileFile());
    Result result = RunEnvpatcher({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(
        result.err,
        Expand("Failed to update the persistent environment: cannot read \"@HOME@/.profile\": "
               "Is a directory; nothing was changed\n"));
    EXPECT_FALSE(fs::exists(home() / ".config"));
    EXPECT_TRUE(fs::is_directory(profileFile()));
    fs::remove(profileFile());

    // A block whose end line is gone: where our lines stop is unknown, so nothing is touched.
    const std::string broken =
        "a\n# >>> envpatcher >>>\nexport NORVEX_VIREO_BIN=\"/old\"\nuser line\n";
    WriteFile(profileFile(), broken);
    result = RunEnvpatcher({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              Expand("Failed to update the persistent environment: \"@HOME@/.profile\" line 2: the "
                     "envpatcher block has no end line \"# <<< envpatcher <<<\"; add it or remove "
                     "the block; nothing was changed\n"));
    EXPECT_EQ(ReadFile(profileFile()), broken);
    EXPECT_EQ(TemporaryProfiles(), std::vector<std::string>{});
}

// The user's files stay as they are: a file this user may not write is refused before either
// file is written; a file of another owner, or with a further hard link, is written in place;
// owner, group and permission bits never change. Runs the program as "nobody" (uid 65534), so
// it needs root to set the scene.
TEST_F(Envpatcher, UsersFilesKeepOwnerModeAndLinks) {
    if (geteuid() != 0)
        GTEST_SKIP()
            << "needs root: the files must belong to users other than the one running the program";
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* name;
        bool asNobody;
        uid_t profileOwner;
        fs::perms profileMode;
        bool hardLink = false;              // ~/.profile has a second name
        bool stickyHome = false;            // only a file's owner may replace it
        bool confReadOnly = false;          // environment.d's file exists, read-only for its owner
        const char* refusedFile = nullptr;  // relative to HOME; null when the run succeeds
    };
    using P = fs::perms;
    const P rw_r__r__ = P::owner_read | P::owner_write | P::group_read | P::others_read;
    const Case cases[] = {
        {"ReadOnlyProfile", true, kNobody, P::owner_read | P::group_read | P::others_read, false,
         false, false, ".profile"},
        {"ProfileOfRootNotWritable", true, 0, rw_r__r__, false, true, false, ".profile"},
        {"ProfileOfRootWritableInStickyHome", true, 0,
         P::all & ~(P::owner_exec | P::group_exec | P::others_exec), false, true},
        {"HardLinkedProfile", true, kNobody, rw_r__r__, true},
        {"RootWritesTheUsersProfile", false, kNobody,
         P::owner_read | P::owner_write | P::group_read},
        {"ReadOnlyEnvironmentDFile", true, kNobody, rw_r__r__, false, false, true,
         ".config/environment.d/90-norvex-vireo.conf"},
    };
    const std::string before = "umask 022\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::create_directories(home());
        ASSERT_EQ(chown(home().c_str(), kNobody, kNobody), 0);
        fs::permissions(
            home(),
            P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec |
                (c.stickyHome ? P::others_write | P::group_write | P::sticky_bit : P::none));
        WriteFile(profileFile(), before);
        ASSERT_EQ(chown(profileFile().c_str(), c.profileOwner, c.profileOwner), 0);
        fs::permissions(profileFile(), c.profileMode);
        const fs::path link = home() / "profile-link";
        if (c.hardLink) fs::create_hard_link(profileFile(), link);
        if (c.confReadOnly) {
            fs::create_directories(confFile().parent_path());
            for (const fs::path& p : {home() / ".config", confFile().parent_path()})
                ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
            WriteFile(confFile(), "old\n");
            ASSERT_EQ(chown(confFile().c_str(), kNobody, kNobody), 0);
            fs::permissions(confFile(), P::owner_read | P::group_read | P::others_read);
        }
        struct stat old {};
        ASSERT_EQ(stat(profileFile().c_str(), &old), 0);

        const Result result = RunEnvpatcher({}, {}, "", c.asNobody);

        struct stat now {};
        ASSERT_EQ(stat(profileFile().c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(TemporaryProfiles(), std::vector<std::string>{});
        if (c.refusedFile) {
            EXPECT_EQ(result.exitCode, 1) << result.out;
            EXPECT_EQ(result.err, "Failed to update the persistent environment: cannot write \"" +
                                      (home() / c.refusedFile).string() +
                                      "\": Permission denied; nothing was changed\n");
            EXPECT_EQ(ReadFile(profileFile()), before);
            EXPECT_EQ(now.st_ino, old.st_ino);
            if (c.confReadOnly)
                EXPECT_EQ(ReadFile(confFile()), "old\n");
            else
                EXPECT_FALSE(fs::exists(home() / ".config"));
            continue;
        }
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(ReadFile(profileFile()),
                  before + "\n" + ExpectedBlock("${NORVEX_VIREO_BIN}", "${NORVEX_VIREO_BIN64}"));
        EXPECT_EQ(ReadFile(confFile()),
                  ExpectedConf("${NORVEX_VIREO_BIN}", "${NORVEX_VIREO_BIN64}"));
        // Only a file the runner owns (or root) with one name can be replaced by a new file.
        if (c.hardLink || (c.asNobody && c.profileOwner != kNobody)) {
            EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced, not written in place";
        }
        if (c.hardLink) {
            EXPECT_EQ(now.st_nlink, 2u);
            EXPECT_EQ(ReadFile(link), ReadFile(profileFile()));
        }
    }
}

TEST_F(Envpatcher, FolderWithListSeparatorIsRefused) {
    const fs::path odd = root_ / "odd:dir";
    fs::create_directories(odd);
    fs::copy_file(program(), odd / "envpatcher");
    const Result result =
        Run({"env", "-i", "HOME=" + home().string(), (odd / "envpatcher").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Exception occurred:\nthe folder \"" + (odd / "win32").string() +
                              "\" contains ':' and cannot go on a search path\n");
    EXPECT_FALSE(fs::exists(profileFile()));
}

}  // namespace
