/*
 * Builds throwaway network namespaces by running the `ip` tool through the shell, and moves single
 * threads into them with setns. AddNamespace has to come before Link, and Link before AddAddress
 * on its interfaces, since every step names what an earlier one made. The rig records the
 * namespaces it adds, and its destructor deletes them.
 */
#include "NetnsRig.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rgtest {

std::string UniqueName(const std::string& base) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    // Digits come out lowest first, so each goes in at the front: 1000 gives 28 (s), then 27 (r),
    // hence "rs".
    for (auto pid = static_cast<unsigned long>(getpid()); pid != 0 || suffix.empty(); pid /= 36)
        suffix.insert(suffix.begin(), kDigits[pid % 36]);
    return base + "_" + suffix;
}

std::string NetnsRig::Unavailable() {
    if (geteuid() != 0) return "needs root";
    if (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0 &&
        access("/usr/bin/ip", X_OK) != 0) {
        return "needs the ip tool (iproute2)";
    }
    return {};
}

bool NetnsRig::Sh(const std::string& command) {
    const std::string full = command + " >/dev/null 2>&1";
    const int rc = std::system(full.c_str());
    if (rc != 0) {
        // A later success does not clear this, so LastError describes the latest failure and means
        // something only after a false return.
        error_ = "failed: " + command;
        std::fprintf(stderr, "netns rig: %s\n", error_.c_str());
        return false;
    }
    return true;
}

NetnsRig::~NetnsRig() {
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
        std::system(("ip netns del " + *it + " >/dev/null 2>&1").c_str());
    }
}

bool NetnsRig::AddNamespace(const std::string& name) {
    // Usually there is nothing to delete and this fails, so it bypasses Sh, which would report an
    // error.
    std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
    if (!Sh("ip netns add " + name)) return false;
    // Recorded before lo comes up, so the destructor also removes a namespace whose last step
    // failed.
    namespaces_.push_back(name);
    return Sh("ip -n " + name + " link set lo up");
}

bool NetnsRig::Link(const std::string& nsA, const std::string& ifA, const std::string& cidrA,
                    const std::string& nsB, const std::string& ifB, const std::string& cidrB) {
    return Sh("ip -n " + nsA + " link add " + ifA + " type veth peer name " + ifB + " netns " +
              nsB) &&
           Sh("ip -n " + nsA + " addr add " + cidrA + " dev " + ifA) &&
           Sh("ip -n " + nsB + " addr add " + cidrB + " dev " + ifB) &&
           Sh("ip -n " + nsA + " link set " + ifA + " up") &&
           Sh("ip -n " + nsB + " link set " + ifB + " up") && WaitForCarrier(nsA, ifA) &&
           WaitForCarrier(nsB, ifB);
}

// A veth end reports its carrier a moment after both ends are up; a datagram sent before
// that (a discovery broadcast is sent once) is dropped, so links are ready only with it.
bool NetnsRig::WaitForCarrier(const std::string& ns, const std::string& ifName) {
    for (int i = 0; i < 500; ++i) {
        if (Sh("ip -n " + ns + " -o link show dev " + ifName + " | grep -q LOWER_UP")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool NetnsRig::AddAddress(const std::string& ns, const std::string& ifName,
                          const std::string& cidr) {
    return Sh("ip -n " + ns + " addr add " + cidr + " dev " + ifName);
}

uint64_t UdpReceiveBufferErrors() {
    // The thread's own entry: /proc/self would show the main thread's namespace, not the one
    // NetnsEnter moved this thread into.
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string names, values;
    // Two lines a protocol: its field names, then its values.
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Udp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        // Both lines are walked in step, so a value belongs to the name in the same column.
        while (n >> name && v >> value)
            if (name == "RcvbufErrors") return std::strtoull(value.c_str(), nullptr, 10);
    }
    return 0;
}

NetnsEnter::NetnsEnter(const std::string& name) {
    // Opened before setns, because afterwards this path names the new namespace.
    saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // Without a saved namespace the thread is not moved, as it could not return.
    if (saved_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) ok_ = true;
    if (target >= 0) close(target);
}

NetnsEnter::~NetnsEnter() {
    if (saved_ >= 0) {
        // setns acts on the calling thread, so the object must be destroyed on the thread that
        // created it.
        if (ok_) setns(saved_, CLONE_NEWNET);
        close(saved_);
    }
}

}  // namespace rgtest
