#pragma once
// A rig of simulated cameras and the producer with the GigE Vision test system, driven from
// the rig's host namespace through the exported functions. After SetUp the library, the
// system and interface "GEV0" are open and the test's thread is in the host namespace.

#include "GenTL.h"
#include "GevCamera.h"
#include "GevTestSystem.h"
#include "RigFixture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace gevtest {

class GevFixture : public RigFixture {
protected:
    // The subnet is the test binary's own ("10.14.N.0/24"), so binaries run in parallel.
    void StartRig(const std::string& subnet, int cameras) {
        StartRigWith(
            "rg14", subnet, cameras, [] { InstallGevTestSystem(); }, "GEV0");
    }

    GevCamera& StartCamera(int k, std::vector<std::string> args) {
        return StartCameraWith(k, std::move(args));
    }

    // Discovery until exactly `count` devices are listed (cameras need a moment to start).
    std::vector<std::string> DiscoverUntil(size_t count, int tries = 40) {
        std::vector<std::string> ids;
        for (int i = 0; i < tries; ++i) {
            EXPECT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
            ids = DeviceIds();
            if (ids.size() == count) break;
        }
        return ids;
    }

    std::string DeviceText(const std::string& id, DEVICE_INFO_CMD cmd) {
        char text[256] = {};
        size_t size = sizeof text;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(IFGetDeviceInfo(m_if, id.c_str(), cmd, &type, text, &size), GC_ERR_SUCCESS)
            << "command " << cmd;
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        return text;
    }
    int32_t DeviceInt(const std::string& id, DEVICE_INFO_CMD cmd) {
        int32_t v = -1;
        size_t size = sizeof v;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(IFGetDeviceInfo(m_if, id.c_str(), cmd, &type, &v, &size), GC_ERR_SUCCESS);
        return v;
    }

    // A little-endian register of a module's own map.
    template <class T>
    T ModuleRegister(void* port, uint64_t address, GC_ERROR* rc = nullptr) {
        T v{};
        size_t size = sizeof v;
        const GC_ERROR r = GCReadPort(port, address, &v, &size);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, GC_ERR_SUCCESS) << "read of 0x" << std::hex << address;
        return v;
    }
    GC_ERROR WriteModuleRegister(void* port, uint64_t address, uint32_t v) {
        size_t size = sizeof v;
        return GCWritePort(port, address, &v, &size);
    }

    // A camera register through the remote port: four bytes, most significant first.
    static uint32_t CameraRegister(PORT_HANDLE port, uint64_t address, GC_ERROR* rc = nullptr) {
        uint8_t b[4] = {};
        size_t size = 4;
        const GC_ERROR r = GCReadPort(port, address, b, &size);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, GC_ERR_SUCCESS) << "read of 0x" << std::hex << address;
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
    static GC_ERROR WriteCameraRegister(PORT_HANDLE port, uint64_t address, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        size_t size = 4;
        return GCWritePort(port, address, b, &size);
    }

    PORT_HANDLE RemotePort(DEV_HANDLE dev) {
        PORT_HANDLE port = nullptr;
        EXPECT_EQ(DevGetPort(dev, &port), GC_ERR_SUCCESS);
        return port;
    }

    static std::string LastErrorText(GC_ERROR* code) {
        char text[512] = {};
        size_t size = sizeof text;
        EXPECT_EQ(GCGetLastError(code, text, &size), GC_ERR_SUCCESS);
        return text;
    }
};

// No socket can be opened while this lives: every descriptor above the ones in use is refused.
class NoNewDescriptors {
public:
    NoNewDescriptors() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowest = dup(0);
        close(lowest);
        rlimit tight = m_saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoNewDescriptors() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

// Bootstrap registers of the camera used by the tests.
inline constexpr uint64_t kCcp = 0x0A00;
inline constexpr uint64_t kHeartbeatTimeout = 0x0938;
inline constexpr uint64_t kMcp = 0x0B00;

}  // namespace gevtest
