#pragma once
// The simulated camera's namespace rig (scripts/netns-rig) for one test: the camera runs in
// the camera namespace, the test's thread enters the host namespace (rgtest::NetnsEnter), so
// the grabber, its receive thread and everything it sends stay inside. Removed, with the
// processes in it, when the object goes, also when the test fails.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/NetnsRig.h"

namespace grabbertest {

class CamsimRig {
public:
    // name: 1-12 characters, starting "rg6"; subnet: "10.60.N.0/24".
    CamsimRig(std::string name, const std::string& subnet) : name_(std::move(name)) {
        prefix_ = subnet.substr(0, subnet.rfind('.'));
        Run("remove", name_ + " >/dev/null 2>&1");  // leftovers of an aborted run
        ok_ = Run("create", name_ + " " + subnet + " >/dev/null") == 0;
    }
    ~CamsimRig() {
        for (pid_t p : children_) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        Run("remove", name_ + " >/dev/null 2>&1");
    }
    bool Ok() const { return ok_; }
    std::string Host() const { return name_ + "-h"; }
    std::string HostAddress() const { return prefix_ + ".1"; }
    std::string CameraAddress(int k = 0) const { return prefix_ + "." + std::to_string(10 + k); }

    // Starts a program in camera k's namespace; it is ended when the rig goes.
    pid_t StartInCamera(int k, const std::vector<std::string>& args) {
        const std::string ns = name_ + "-c" + std::to_string(k);
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<const char*> argv = {"ip", "netns", "exec", ns.c_str()};
            for (const auto& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execvp("ip", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        if (pid > 0) children_.push_back(pid);
        return pid;
    }

private:
    int Run(const char* verb, const std::string& rest) {
        return std::system((std::string(RG_SOURCE_DIR "/scripts/netns-rig ") + verb + " " + rest).c_str());
    }

    std::string name_;
    std::string prefix_;
    bool ok_ = false;
    std::vector<pid_t> children_;
};

}  // namespace grabbertest
