#pragma once
// Network namespaces for tests: each test builds its own, joins them with veth pairs and removes
// them again, also when it fails. A thread enters a namespace with NetnsEnter; sockets it opens
// there stay there. Namespace names are global to the machine, so every test names its
// namespaces through UniqueName: two runs at once (two clones, CI and a developer) never meet.

#include <cstdint>
#include <string>
#include <vector>

namespace rgtest {

// base + "_" + this process's id in base 36 (at most 5 characters): "rg6s1" -> "rg6s1_2k7w".
// scripts/netns-rig's `unique` command makes the same names for the shell tests.
std::string UniqueName(const std::string& base);

class NetnsRig {
public:
    // Empty when namespaces can be made here (root and `ip`), else why not.
    static std::string Unavailable();

    NetnsRig() = default;
    ~NetnsRig();
    NetnsRig(const NetnsRig&) = delete;
    NetnsRig& operator=(const NetnsRig&) = delete;

    // A fresh namespace with lo up; `name` comes from UniqueName (a leftover of an earlier run
    // of this process id is removed first).
    bool AddNamespace(const std::string& name);
    // A veth pair between two namespaces, both ends up with their addresses ("10.50.1.1/24").
    bool Link(const std::string& nsA, const std::string& ifA, const std::string& cidrA,
              const std::string& nsB, const std::string& ifB, const std::string& cidrB);
    bool AddAddress(const std::string& ns, const std::string& ifName, const std::string& cidr);
    // Waits (up to 5 s) until the interface reports its carrier.
    bool WaitForCarrier(const std::string& ns, const std::string& ifName);
    // Runs a shell command; true when it exits 0.
    bool Sh(const std::string& command);
    const std::string& LastError() const { return error_; }

private:
    std::vector<std::string> namespaces_;
    std::string error_;
};

// Moves the calling thread into a namespace for the life of the object.
class NetnsEnter {
public:
    explicit NetnsEnter(const std::string& name);
    ~NetnsEnter();
    NetnsEnter(const NetnsEnter&) = delete;
    NetnsEnter& operator=(const NetnsEnter&) = delete;
    bool Ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Datagrams the kernel of the calling thread's namespace dropped because a receiving socket's
// buffer was full (RcvbufErrors of /proc/net/snmp): a receiver that did not read in time, the
// sign of a starved receiver, never of a rule of the product. 0 when it cannot be read.
uint64_t UdpReceiveBufferErrors();

}  // namespace rgtest

// Skips the test unless namespaces can be made.
#define RG_REQUIRE_NETNS()                                                           \
    do {                                                                             \
        const std::string why = rgtest::NetnsRig::Unavailable();                     \
        if (!why.empty()) GTEST_SKIP() << "network-namespace test skipped: " << why; \
    } while (0)
