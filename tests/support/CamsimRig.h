#pragma once
// The simulated camera's namespace rig (scripts/netns-rig) for one test: the camera runs in
// the camera namespace, the test's thread enters the host namespace (rgtest::NetnsEnter), so
// the grabber, its receive thread and everything it sends stay inside. Removed, with the
// processes in it, when the object goes, also when the test fails.

#include <sys/types.h>

#include <string>
#include <vector>

#include "NetnsRig.h"

namespace grabbertest {

class CamsimRig {
public:
    // base: 1-6 characters, starting "rg6" (the rig's name adds this process's suffix, see
    // rgtest::UniqueName); subnet: "10.60.N.0/24"; cameras: namespaces c0, c1, ... (1-32).
    CamsimRig(const std::string& base, const std::string& subnet, int cameras = 1);
    ~CamsimRig();
    CamsimRig(const CamsimRig&) = delete;
    CamsimRig& operator=(const CamsimRig&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Name() const { return name_; }
    std::string Host() const { return name_ + "-h"; }
    std::string HostAddress() const { return prefix_ + ".1"; }
    std::string CameraAddress(int k = 0) const { return prefix_ + "." + std::to_string(10 + k); }
    std::string Camera(int k = 0) const { return name_ + "-c" + std::to_string(k); }

    // Starts a program in camera k's namespace; it is ended when the rig goes.
    pid_t StartInCamera(int k, const std::vector<std::string>& args);

private:
    int Run(const char* verb, const std::string& rest);

    std::string name_;
    std::string prefix_;
    bool ok_ = false;
    std::vector<pid_t> children_;
};

}  // namespace grabbertest
