// The trace switches as a freshly loaded process reads them from its environment: one child
// process per case, since they are read once at load.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

struct SwitchCase {
    const char* name;
    // Apart from the few variables RunProbe passes on, this is the child's whole environment.
    std::vector<std::string> environment;
    std::vector<std::string> afterLoad;  // set by the probe once it runs
    const char* switches;                // as the probe prints them
    bool refusalLogged;  // the one line written: nothing is ever said about the switches
};

// The message without its date and time, which the test strips before comparing.
const char* const kRefusal = "Size mismatch reading 2 bytes from 01100000. Register size is 4.";

// The cases pin down when the refusal is logged: category bit 0x4 must be set, which holds for 0x4
// and fffffb97 but not for octal 010 = 8, and the level must be at least 2. Text that starts with
// no number leaves the default, while "3abc" yields 3. A value beyond 32 bits also leaves the
// default and is not cut down to ffffffff.
const SwitchCase kSwitchCases[] = {
    {"no variables", {}, {}, "categories=fffffb97 level=4", true},
    {"hexadecimal categories", {"TRACE_CATEGORIES=0x4"}, {}, "categories=00000004 level=4", true},
    {"octal categories without the bit",
     {"TRACE_CATEGORIES=010"},
     {},
     "categories=00000008 level=4",
     false},
    {"no categories", {"TRACE_CATEGORIES=0"}, {}, "categories=00000000 level=4", false},
    {"every category as 32 hexadecimal bits",
     {"TRACE_CATEGORIES=0xFFFFFFFF"},
     {},
     "categories=ffffffff level=4",
     true},
    {"level 1", {"TRACE_LEVEL=1"}, {}, "categories=fffffb97 level=1", false},
    {"level 2", {"TRACE_LEVEL=2"}, {}, "categories=fffffb97 level=2", true},
    {"a negative level lets everything through",
     {"TRACE_LEVEL=-1"},
     {},
     "categories=fffffb97 level=4294967295",
     true},
    {"empty level", {"TRACE_LEVEL="}, {}, "categories=fffffb97 level=4", true},
    {"blanks around the number", {"TRACE_LEVEL=  2 "}, {}, "categories=fffffb97 level=2", true},
    {"a word", {"TRACE_LEVEL=high"}, {}, "categories=fffffb97 level=4", true},
    {"a number followed by text", {"TRACE_LEVEL=3abc"}, {}, "categories=fffffb97 level=3", true},
    {"wider than 32 bits",
     {"TRACE_CATEGORIES=0x1FFFFFFFF"},
     {},
     "categories=fffffb97 level=4",
     true},
    {"both malformed and nothing else to write: not a line",
     {"TRACE_CATEGORIES=all", "TRACE_LEVEL=1x"},
     {},
     "categories=fffffb97 level=1",
     false},
    {"set after loading changes nothing",
     {},
     {"TRACE_LEVEL=0", "TRACE_CATEGORIES=0"},
     "categories=fffffb97 level=4",
     true},
};

struct ProbeRun {
    // Stays -1 when the probe could not be started.
    int status = -1;
    std::string out;
    std::string err;
};

// Takes over the descriptor and closes it. Reading ends once no process holds the pipe's write end
// any more, or on an error.
std::string Drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

ProbeRun RunProbe(const SwitchCase& c) {
    std::vector<std::string> env = c.environment;
    // The sanitizers' own settings reach the child; nothing else of ours does.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        for (const char* prefix : {"ASAN_", "UBSAN_", "TSAN_", "LSAN_", "TZ="}) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (var.rfind(prefix, 0) == 0) {
                env.push_back(var);
            }
        }
    }
    // These pointers lead into the strings of env, which must not change or go away until the
    // child is spawned. The same holds for argv and args.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = {RG_TRACE_PROBE};
    args.insert(args.end(), c.afterLoad.begin(), c.afterLoad.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    ProbeRun run;
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the probe. The copies made by dup2 do not
    // inherit the flag, so its stdout and stderr stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends must be closed before draining, or the reads would never see the end
    // of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        // posix_spawn returns its error number, so that is used here and not errno.
        ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(spawned);
        return run;
    }
    // Both outputs are a few lines, far below a pipe's capacity: reading one after the other
    // cannot block the child.
    run.out = Drain(out[0]);
    run.err = Drain(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A probe killed by a signal gives -1, distinct from its own codes: 0 for a refused read, 1
    // for an accepted one, 2 for a bad argument.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class TraceSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(TraceSwitches, ReadAtLoadAsDocumented) {
    const SwitchCase& c = GetParam();
    const ProbeRun run = RunProbe(c);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.switches) + "\n");

    // Every line: local date and time, ": ", the message, nothing else.
    const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: (.*)$)");
    std::vector<std::string> messages;
    std::istringstream lines(run.err);
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch m;
        // The whole line has to match, so any stray output on stderr fails the test.
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        messages.push_back(m[1]);
    }
    std::vector<std::string> expected;
    if (c.refusalLogged) {
        expected.push_back(kRefusal);
    }
    // Compares the complete list, so an extra line fails just as a missing one does.
    EXPECT_EQ(messages, expected);
}

INSTANTIATE_TEST_SUITE_P(RegisterLayer, TraceSwitches, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
