// The GigE Vision layer's environment switches. The producer reads them once (the device filter)
// or at every open (the heartbeat), so each setting runs in a child process of its own: this
// binary again, running one of the DISABLED_ child tests in the rig's host namespace.
#include "GevFixture.h"

#include "gev/CInterfaceGEV.h"
#include "DiscoveryRecorder.h"
#include "transport/gvcp/Enumerator.h"
#include "gev/HeartbeatTimeout.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace gevtest;

namespace {

constexpr const char* kSubnet = "10.14.2.0/24";
constexpr const char* kChildMarker = "gev child test ran";

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs one child test with the given variables (a null value unsets); answers whether it ran
// and passed.
bool RunChild(const std::string& test, const std::vector<std::pair<std::string, const char*>>& env,
              std::string& output) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value, 1);
            else
                unsetenv(name.c_str());
        }
        const std::string filter = "--gtest_filter=GevEnvironmentChild.DISABLED_" + test;
        execl("/proc/self/exe", "gev_environment_tests", filter.c_str(),
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           output.find(kChildMarker) != std::string::npos;
}

class GevEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        RG_REQUIRE_NETNS();
        signal(SIGPIPE, SIG_IGN);
        m_rig = std::make_unique<grabbertest::CamsimRig>("rg14v", kSubnet, 2);
        ASSERT_TRUE(m_rig->Ok());
        m_tof = std::make_unique<GevCamera>(
            m_rig->Camera(0),
            std::vector<std::string>{"--serial", "CS14V01", "--model", "vireo-ToF-640"});
        m_plain = std::make_unique<GevCamera>(m_rig->Camera(1),
                                              std::vector<std::string>{"--serial", "CS14V02"});
        // Both answer before any child looks.
        rgtest::NetnsEnter in(m_rig->Host());
        ASSERT_TRUE(in.Ok());
        for (int i = 0; i < 40; ++i) {
            rgtest::DiscoveryRecorder r;
            (void)Lx::Enumerator::Enumerate(&r, 300, 0, nullptr);  // a failed round finds nothing
            if (r.found.size() == 2) return;
        }
        FAIL() << "the cameras did not answer";
    }

    std::unique_ptr<grabbertest::CamsimRig> m_rig;
    std::unique_ptr<GevCamera> m_tof, m_plain;
};

// The child side: the producer in the host namespace named by RG_GEV_HOST.
class GevEnvironmentChild : public GevFixture {
protected:
    void SetUp() override {
        m_inHost = std::make_unique<rgtest::NetnsEnter>(Env("RG_GEV_HOST"));
        ASSERT_TRUE(m_inHost->Ok());
        InstallGevTestSystem();
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(m_tl, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(m_tl, "GEV0", &m_if), GC_ERR_SUCCESS);
    }
    // The most devices any of a few discoveries listed.
    size_t MostListed() {
        size_t most = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
            most = std::max(most, DeviceIds().size());
        }
        return most;
    }
};

}  // namespace

TEST_F(GevEnvironment, TofDevicesAreListedOnlyWhenTheSwitchIsExactlyOne) {
    struct Case {
        const char* value;  // null: unset
        const char* listed;
    };
    const Case cases[] = {{nullptr, "1"}, {"0", "1"}, {"11", "1"}, {"1 ", "1"}, {"1", "2"}};
    for (const auto& c : cases) {
        std::string output;
        EXPECT_TRUE(RunChild("ListedDevices",
                             {{rg::gev::kTofDevicesVariable, c.value},
                              {"RG_GEV_HOST", m_rig->Host().c_str()},
                              {"RG_GEV_EXPECT", c.listed}},
                             output))
            << (c.value ? c.value : "unset") << "\n"
            << output;
    }
}

TEST_F(GevEnvironment, HeartbeatTimeoutOfTheOpen) {
    struct Case {
        const char* value;
        const char* heartbeat;
    };
    // A time-out below the channel's smallest is raised to it instead of failing every open.
    const Case cases[] = {{"250", "500"}, {"abc", "3000"}, {"4500", "4500"}};
    for (const auto& c : cases) {
        std::string output;
        EXPECT_TRUE(RunChild("OpenedHeartbeat",
                             {{rg::gev::kHeartbeatTimeoutVariable, c.value},
                              {"RG_GEV_HOST", m_rig->Host().c_str()},
                              {"RG_GEV_EXPECT", c.heartbeat}},
                             output))
            << c.value << "\n"
            << output;
    }
}

TEST_F(GevEnvironmentChild, DISABLED_ListedDevices) {
    const size_t expected = std::strtoul(Env("RG_GEV_EXPECT"), nullptr, 10);
    EXPECT_EQ(MostListed(), expected);
    // Read once: a change in the running process changes nothing.
    const char* before = std::getenv(rg::gev::kTofDevicesVariable);
    setenv(rg::gev::kTofDevicesVariable, before && std::string(before) == "1" ? "0" : "1", 1);
    EXPECT_EQ(MostListed(), expected);
    std::printf("%s\n", kChildMarker);
}

TEST_F(GevEnvironmentChild, DISABLED_OpenedHeartbeat) {
    const std::string id = "Norvex vireo-3d-640 (CS14V02)";
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
        if (!DeviceIds().empty()) break;
    }
    DEV_HANDLE dev = nullptr;
    ASSERT_EQ(IFOpenDevice(m_if, id.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    EXPECT_EQ(CameraRegister(RemotePort(dev), kHeartbeatTimeout),
              std::strtoul(Env("RG_GEV_EXPECT"), nullptr, 10));
    std::printf("%s\n", kChildMarker);
}
