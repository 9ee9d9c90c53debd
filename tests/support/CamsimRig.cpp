/*
 * Builds the network namespaces for one test by calling the rig script, starts programs inside
 * them, and on destruction ends those programs before the namespaces are removed.
 */
#include "CamsimRig.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace grabbertest {

CamsimRig::CamsimRig(const std::string& base, const std::string& subnet, int cameras)
    : name_(rgtest::UniqueName(base)) {
    prefix_ = subnet.substr(0, subnet.rfind('.'));
    Run("remove", name_ + " >/dev/null 2>&1");  // leftovers of an aborted run with our pid
    ok_ = Run("create", name_ + " " + subnet + " " + std::to_string(cameras) + " >/dev/null") == 0;
}

CamsimRig::~CamsimRig() {
    for (pid_t p : children_) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    Run("remove", name_ + " >/dev/null 2>&1");
}

pid_t CamsimRig::StartInCamera(int k, const std::vector<std::string>& args) {
    const std::string ns = name_ + "-c" + std::to_string(k);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<const char*> argv = {"ip", "netns", "exec", ns.c_str()};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execvp("ip", const_cast<char* const*>(argv.data()));
        // Reached only when exec fails; _exit keeps the child from running the test process's exit
        // handlers.
        _exit(127);
    }
    if (pid > 0) children_.push_back(pid);
    return pid;
}

int CamsimRig::Run(const char* verb, const std::string& rest) {
    return std::system((std::string(RG_NETNS_RIG " ") + verb + " " + rest).c_str());
}

}  // namespace grabbertest
