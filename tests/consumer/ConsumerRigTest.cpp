// The consumer helper over the real producer (the built rangegate.cti, loaded by its path) with
// simulated cameras in the rig and the helper in the host namespace: enumeration of two
// cameras, open and close with node maps from the camera's XML (plain and zipped), the
// continuous grab through the callback checked against the camera's scene, a stop from another
// thread at the camera's full rate, a camera pulled mid-grab or idle; and what the helper
// relies on of the producer: the open-failure codes, the sizes from the camera.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CamsimRig.h"
#include "GevCamera.h"
#include "NetnsRig.h"
#include "camsim_scene.h"
#include "consumer/GenTLCamera.h"
#include "gev/StreamRegistersGEV.h"

using namespace GenTLConsumerHelper;

namespace {

inline constexpr char kCtiPath[] = RG_CTI;
using RigCamera = CGenTLCamera<kCtiPath>;

// Long enough for a loaded machine; a hang ends the case instead of the whole test binary.
constexpr auto kNoHang = std::chrono::seconds(60);

class ConsumerRig : public ::testing::Test {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }

    // The rig with `cameras` namespaces; the test's thread joins its host namespace, so the
    // producer's sockets and threads, started from here, stay inside.
    void StartRig(const std::string& subnet, int cameras) {
        signal(SIGPIPE, SIG_IGN);
        m_rig = std::make_unique<grabbertest::CamsimRig>("rg17", subnet, cameras);
        ASSERT_TRUE(m_rig->Ok()) << "netns rig could not be created";
        m_inHost = std::make_unique<rgtest::NetnsEnter>(m_rig->Host());
        ASSERT_TRUE(m_inHost->Ok());
    }
    gevtest::GevCamera& StartCamera(int k, std::vector<std::string> args) {
        m_cameras.push_back(std::make_unique<gevtest::GevCamera>(m_rig->Camera(k), args));
        return *m_cameras.back();
    }
    // Discovery asks once per call: repeats until `count` cameras answer (camsim starting up).
    std::list<DeviceInfo> EnumerateUntil(size_t count) {
        std::list<DeviceInfo> devices;
        for (int i = 0; i < 60 && devices.size() < count; ++i)
            devices = RigCamera::EnumerateDevices();
        return devices;
    }
    // Opens the one camera of the rig.
    void OpenFirst(RigCamera& camera) {
        const auto devices = EnumerateUntil(1);
        ASSERT_EQ(devices.size(), 1u);
        camera.Open(devices.front());
        ASSERT_TRUE(camera.IsOpen());
    }
    void TearDown() override {
        RigCamera::TerminateProducer();
        m_cameras.clear();
        m_inHost.reset();
        m_rig.reset();
    }

    std::unique_ptr<grabbertest::CamsimRig> m_rig;
    std::unique_ptr<rgtest::NetnsEnter> m_inHost;
    std::vector<std::unique_ptr<gevtest::GevCamera>> m_cameras;
};

// Runs f and returns when it has ended. One that hangs ends the test program with a message
// after kNoHang, rather than waiting out the test's timeout in silence.
template <class F>
void EndsInTime(const char* what, F f) {
    std::packaged_task<void()> task(std::move(f));
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(kNoHang) != std::future_status::ready) {
        std::fprintf(stderr, "FAIL: %s does not end\n", what);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

TEST_F(ConsumerRig, EnumeratesTwoCamerasWithTheirInfo) {
    StartRig("10.17.1.0/24", 2);
    // Listed by serial number whatever the discovery order; the vendor name's trailing blanks
    // and tabs do not reach the device ID.
    StartCamera(0, {"--vendor", "Norvex \t ", "--serial", "S2", "--user-name", "left"});
    StartCamera(1, {"--serial", "S1"});
    RigCamera::InitProducer();
    const auto devices = EnumerateUntil(2);
    ASSERT_EQ(devices.size(), 2u);
    struct Want {
        const char* id;
        const char* serial;
        const char* user;
        std::string ip;
    };
    const Want want[] = {{"Norvex vireo-3d-640 (S1)", "S1", "", m_rig->CameraAddress(1)},
                         {"Norvex vireo-3d-640 (S2)", "S2", "left", m_rig->CameraAddress(0)}};
    auto it = devices.begin();
    for (const Want& w : want) {
        const DeviceInfo& d = *it++;
        SCOPED_TRACE(w.serial);
        EXPECT_EQ(d.m_id, w.id);
        EXPECT_EQ(d.m_model, "vireo-3d-640");
        EXPECT_EQ(d.m_serialNumber, w.serial);
        EXPECT_EQ(d.m_userDefinedName, w.user);
        EXPECT_EQ(d.m_ipAddress, w.ip);
        EXPECT_NE(d.m_displayName, kNotAvailable);
        EXPECT_NE(d.m_displayName, kNotAssigned);
    }
    // The parameterless open takes the lowest serial number.
    RigCamera camera;
    camera.Open();
    EXPECT_EQ(camera.GetDeviceInfo().m_serialNumber, "S1");
}

TEST_F(ConsumerRig, OpensAndClosesWithNodeMapsFromPlainAndZippedXml) {
    StartRig("10.17.2.0/24", 1);
    for (const bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        std::vector<std::string> args;
        if (zipped) args.push_back("--xml-zip");
        StartCamera(0, args);
        RigCamera::InitProducer();
        {
            RigCamera camera;
            OpenFirst(camera);
            EXPECT_TRUE(camera.IsDevicePresent());
            GenApi::CEnumerationPtr mode = camera.RemoteDeviceNodeMap._GetNode("OperatingMode");
            ASSERT_TRUE(mode.IsValid());
            mode->FromString("MidRange", true);
            EXPECT_EQ(std::string(mode->ToString(true, true)), "MidRange");
            GenApi::CIntegerPtr payload = camera.RemoteDeviceNodeMap._GetNode("PayloadSize");
            ASSERT_TRUE(payload.IsValid());
            EXPECT_EQ(payload->GetValue(), 640 * 480 * 14);
            EXPECT_NE(camera.DeviceModuleNodeMap._GetNode("DeviceID"), nullptr);
            EXPECT_NE(camera.DataStreamNodeMap._GetNode("StreamID"), nullptr);
            camera.Close();
            EXPECT_FALSE(camera.IsOpen());
            EXPECT_FALSE(camera.IsDevicePresent());
            // Closed means released: the same camera opens again, exclusively.
            OpenFirst(camera);
            camera.Close();
        }
        RigCamera::TerminateProducer();
        m_cameras.clear();
    }
}

TEST_F(ConsumerRig, ContinuousGrabDeliversTheSceneInTwoParts) {
    StartRig("10.17.3.0/24", 1);
    StartCamera(0, {"--frame-rate", "30"});
    RigCamera::InitProducer();
    RigCamera camera;
    OpenFirst(camera);
    GenApi::CEnumerationPtr mode = camera.RemoteDeviceNodeMap._GetNode("OperatingMode");
    mode->FromString("MidRange", true);
    GenApi::CIntegerPtr depthMax = camera.RemoteDeviceNodeMap._GetNode("DepthMax");
    camsim_scene scene;
    camsim_scene_default(&scene);
    scene.range_limit_mm = double(depthMax->GetValue(true, true));

    int complete = 0, other = 0, badPoints = 0, measured = 0;
    uint64_t lastId = 0;
    camera.GrabContinuous(3, 5000, [&](GrabResult r, std::vector<PartInfo> parts) {
        if (r.m_status != GrabComplete) return ++other < 3;
        EXPECT_EQ(r.m_payloadType, 10u);
        EXPECT_EQ(r.m_filledSize, size_t{640} * 480 * 14);
        EXPECT_GT(r.m_frameId, lastId);
        lastId = r.m_frameId;
        EXPECT_EQ(parts.size(), 2u);
        if (parts.size() != 2) return false;
        EXPECT_EQ(parts[0].m_partType, PartRange);
        EXPECT_EQ(parts[0].m_pixelFormat, 0x026000C0u);
        EXPECT_EQ(parts[0].m_size, size_t{640} * 480 * 12);
        EXPECT_EQ(parts[1].m_partType, PartIntensity);
        EXPECT_EQ(parts[1].m_pixelFormat, 0x01100007u);
        EXPECT_EQ(parts[1].m_size, size_t{640} * 480 * 2);
        EXPECT_EQ(static_cast<uint8_t*>(parts[1].m_data),
                  static_cast<uint8_t*>(parts[0].m_data) + parts[0].m_size);
        for (const PartInfo& p : parts) {
            EXPECT_EQ(p.m_width, scene.width);
            EXPECT_EQ(p.m_height, scene.height);
        }
        const float* xyz = static_cast<const float*>(parts[0].m_data);
        for (uint32_t i = 0; i < scene.height; ++i)
            for (uint32_t j = 0; j < scene.width; ++j) {
                const uint16_t range = camsim_range_at(&scene, j, i);
                const float z = xyz[(size_t(i) * scene.width + j) * 3 + 2];
                if (range == 0) {
                    badPoints += !std::isnan(z);
                    continue;
                }
                ++measured;
                const double want = range * CAMSIM_RANGE_FULL_SCALE_MM / 65535.0;
                badPoints += !(std::fabs(z - want) <= want * 0.01);
            }
        return ++complete < 5;
    });
    EXPECT_EQ(complete, 5);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(badPoints, 0);
    EXPECT_GT(measured, 0) << "MidRange keeps the scene in range";
    EXPECT_FALSE(camera.IsGrabbing());
    EXPECT_EQ(camera.GetFlags(), uint32_t(RigCamera::FlagOpen));
}

TEST_F(ConsumerRig, StopFromAnotherThreadAtFullRate) {
    StartRig("10.17.4.0/24", 1);
    StartCamera(0, {"--frame-rate", "0"});
    RigCamera::InitProducer();
    RigCamera camera;
    OpenFirst(camera);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> complete{0};
        std::thread grab([&] {
            camera.GrabContinuous(3, 5000, [&](GrabResult r, std::vector<PartInfo>) {
                if (r.m_status == GrabComplete) ++complete;
                return true;
            });
        });
        const auto until = std::chrono::steady_clock::now() + kNoHang;
        while (complete.load() < 20 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(complete.load(), 20);
        EndsInTime("StopGrabbing from another thread", [&] { camera.StopGrabbing(); });
        grab.join();
        EXPECT_FALSE(camera.IsGrabbing());
    }
    camera.Close();
}

TEST_F(ConsumerRig, CameraPulledMidGrabEndsTheGrab) {
    StartRig("10.17.5.0/24", 1);
    auto& cam = StartCamera(0, {"--frame-rate", "30"});
    RigCamera::InitProducer();
    RigCamera camera;
    OpenFirst(camera);
    int complete = 0, timeouts = 0;
    EndsInTime("the grab after the cable was pulled", [&] {
        camera.GrabContinuous(3, 2000, [&](GrabResult r, std::vector<PartInfo>) {
            if (r.m_status == GrabComplete && ++complete == 5) cam.Command("pull");
            if (r.m_status == GrabTimeout) ++timeouts;
            return r.m_status != GrabTimeout;
        });
    });
    EXPECT_GE(complete, 5);
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(camera.GetFlags(), uint32_t(RigCamera::FlagOpen));
    // The camera no longer answers: the presence check sees it gone, and closing ends.
    EXPECT_FALSE(camera.IsDevicePresent());
    EndsInTime("Close of a pulled camera", [&] { camera.Close(); });
    EXPECT_FALSE(camera.IsOpen());
}

// A camera pulled while nothing grabs or reads it: the producer's heartbeat finds it gone and
// its device-lost notice says so, which the helper reads without touching the camera.
TEST_F(ConsumerRig, AnIdleCameraPulledIsReportedLostByTheProducer) {
    StartRig("10.17.8.0/24", 1);
    auto& cam = StartCamera(0, {"--frame-rate", "30"});
    RigCamera::InitProducer();
    RigCamera camera;
    OpenFirst(camera);
    ASSERT_TRUE(camera.WatchDeviceLost());
    EXPECT_FALSE(camera.IsDeviceLost());
    cam.Command("pull");
    const auto pulled = std::chrono::steady_clock::now();
    while (!camera.IsDeviceLost() && std::chrono::steady_clock::now() - pulled < kNoHang)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(camera.IsDeviceLost()) << "no notice of the pulled camera";
    std::printf("notice of the idle camera's loss after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - pulled)
                                           .count()));
    EndsInTime("Close of a pulled camera", [&] { camera.Close(); });
}

// Frames held behind one awaiting resends leave the producer in one instant, more of them than
// a consumer has buffers queued: with the buffer counts of grabprobe and depthscope, a frame
// whose packet is lost with all its resends and a frame lost whole cost one frame each, and a
// frame recovered by a resend costs none. The consumer spends a few milliseconds on each frame,
// as a program does that shows or saves it, well within the camera's frame time. A machine
// too busy to keep a consumer or the receiver on time loses other frames for its own reasons,
// and says so: frames that found no buffer (the stream's underruns), frames given up
// incomplete beyond the two the camera made unrecoverable (the stream's failed buffers), and
// datagrams the kernel dropped for a receive buffer nobody read in time. A case is run again, a
// few times at most, until one run shows what the producer does; a frame lost without any of
// that evidence, or one of the lost frames delivered, fails it in any run.
TEST_F(ConsumerRig, OneUnrecoverableFrameCostsOneFrame) {
    struct Case {
        const char* program;
        size_t buffers;
        const char* subnet;
    };
    const Case cases[] = {{"grabprobe", 3, "10.17.8.0/24"}, {"depthscope", 5, "10.17.9.0/24"}};
    constexpr uint64_t kLastFrame = 75;
    constexpr int kRuns = 4;
    const std::vector<uint64_t> expected = {40, 60};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<uint64_t> missing;
        int other = 0;
        std::string starved;  // the evidence of a starved machine in the last run, if any
        for (int run = 1; run <= kRuns && (run == 1 || missing != expected || other != 0); ++run) {
            if (run > 1)
                std::printf("%s: run %d of %d, the one before missed %zu frames\n", c.program, run,
                            kRuns, missing.size());
            StartRig(c.subnet, 1);
            // Frame 20 loses a packet once, frame 40 a packet and all its resends, frame 60
            // all.
            std::vector<std::string> args = {"--frame-rate", "30"};
            for (const char* rule : {"20:3", "40:5*", "60:0-t*"})
                args.insert(args.end(), {"--drop", rule});
#if defined(__SANITIZE_THREAD__)
            // Under ThreadSanitizer a full-size conversion takes a good part of the frame time;
            // a quarter of the pixels keeps the consumer ahead of the camera, which the case
            // needs.
            args.insert(args.end(), {"--width", "320", "--height", "240"});
#endif
            StartCamera(0, args);
            RigCamera::InitProducer();
            std::vector<uint64_t> ids;
            other = 0;
            const uint64_t droppedBefore = rgtest::UdpReceiveBufferErrors();
            uint64_t underruns = 0, failed = 0;
            {
                RigCamera camera;
                OpenFirst(camera);
                // The stream's own counts, read while it runs.
                auto count = [&](uint64_t address) {
                    uint64_t v = 0;
                    size_t size = sizeof v;
                    (void)RigCamera::Proxy().GCReadPort(camera.StreamHandle(), address, &v, &size);
                    return v;
                };
                EndsInTime("the grab", [&] {
                    camera.GrabContinuous(
                        c.buffers, 5000, [&](GrabResult r, std::vector<PartInfo>) {
                            underruns = count(rg::gev::streamreg::kBufferUnderrunCount);
                            failed = count(rg::gev::streamreg::kFailedBufferCount);
                            if (r.m_status != GrabComplete) return ++other < 3;
                            ids.push_back(r.m_frameId);
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            return r.m_frameId < kLastFrame;
                        });
                });
                camera.Close();
            }
            TearDown();
            ASSERT_FALSE(ids.empty());
            missing.clear();
            for (uint64_t id = 1, k = 0; id <= ids.back(); ++id) {
                if (k < ids.size() && ids[k] == id)
                    ++k;
                else
                    missing.push_back(id);
            }
            // Frames 40 and 60 are the failed buffers the camera makes (60, sent not at all,
            // is counted once the stream has given it up).
            const uint64_t dropped = rgtest::UdpReceiveBufferErrors() - droppedBefore;
            starved.clear();
            if (underruns > 0) starved += " " + std::to_string(underruns) + " underruns;";
            if (failed > expected.size())
                starved += " " + std::to_string(failed - expected.size()) + " more failed buffers;";
            if (dropped > 0)
                starved += " " + std::to_string(dropped) + " datagrams dropped unread;";
            std::printf("%s run %d: missed %zu frames, %d other results;%s\n", c.program, run,
                        missing.size(), other,
                        starved.empty() ? " no sign of a starved machine" : starved.c_str());
        }
        for (uint64_t id : expected)
            EXPECT_TRUE(std::count(missing.begin(), missing.end(), id) == 1)
                << "frame " << id << " delivered";
        if (missing != expected || other != 0) {
            EXPECT_FALSE(starved.empty()) << "frames lost on a machine that kept up";
            std::printf(
                "%s: every run starved (%s), the losses beyond frames 40 and 60 are the "
                "machine's\n",
                c.program, starved.c_str());
        }
    }
}

// The code of the calling thread's last producer error.
GC_ERROR LastErrorCode() {
    GC_ERROR code = 0;
    char text[512];
    size_t size = sizeof text;
    (void)RigCamera::Proxy().GCGetLastError(&code, text, &size);
    return code;
}

// grabprobe holding the camera from another process, in the calling thread's namespace;
// ended with SIGINT as a user ends it.
class OtherApplication {
public:
    OtherApplication() {
        char path[] = "/tmp/rg17-other-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return;
        ::close(fd);
        m_log = path;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, path, O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(RG_GRABPROBE), nullptr};
        char* envp[] = {nullptr};
        if (posix_spawn(&m_pid, RG_GRABPROBE, &actions, nullptr, argv, envp) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~OtherApplication() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGINT);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_log.empty()) ::unlink(m_log.c_str());
    }
    // True once it grabs, false when it ended or did not get there in kNoHang.
    bool Grabbing() {
        const auto until = std::chrono::steady_clock::now() + kNoHang;
        while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
            std::ifstream in(m_log);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            if (text.find("End test by pressing CTRL-C") != std::string::npos) return true;
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    std::string m_log;
};

// A camera another application controls is refused as "in use"; one that stopped answering
// after it was listed as "not available". The helper says which device it could not open and
// leaves the camera closed.
TEST_F(ConsumerRig, OpenFailuresKeepTheProducersCodes) {
    StartRig("10.17.6.0/24", 1);
    auto& cam = StartCamera(0, {});
    RigCamera::InitProducer();
    const auto devices = EnumerateUntil(1);
    ASSERT_EQ(devices.size(), 1u);
    RigCamera camera;
    {
        SCOPED_TRACE("controlled by another application");
        OtherApplication other;
        ASSERT_TRUE(other.Grabbing());
        std::string what;
        try {
            camera.Open(devices.front());
        } catch (const GenICam::GenericException& e) {
            what = e.GetDescription();
        }
        EXPECT_EQ(what.rfind("Failed to open device: ", 0), 0u) << what;
        EXPECT_EQ(LastErrorCode(), GC_ERR_RESOURCE_IN_USE);
        EXPECT_FALSE(camera.IsOpen());
    }
    {
        SCOPED_TRACE("no longer answering");
        cam.Command("pull");
        std::string what;
        try {
            camera.Open(devices.front());
        } catch (const GenICam::GenericException& e) {
            what = e.GetDescription();
        }
        EXPECT_EQ(what.rfind("Failed to open device: ", 0), 0u) << what;
        EXPECT_EQ(LastErrorCode(), GC_ERR_NOT_AVAILABLE);
        EXPECT_FALSE(camera.IsOpen());
    }
}

// Buffers are as large as the camera's "PayloadSize", and the parts have the camera's size.
TEST_F(ConsumerRig, SizesComeFromTheCamera) {
    StartRig("10.17.7.0/24", 1);
    StartCamera(0, {"--width", "320", "--height", "200"});
    RigCamera::InitProducer();
    RigCamera camera;
    OpenFirst(camera);
    GenApi::CIntegerPtr payload = camera.RemoteDeviceNodeMap._GetNode("PayloadSize");
    EXPECT_EQ(payload->GetValue(), 320 * 200 * 14);
    int complete = 0, other = 0;
    camera.GrabContinuous(3, 5000, [&](GrabResult r, std::vector<PartInfo> parts) {
        if (r.m_status != GrabComplete) return ++other < 3;
        EXPECT_EQ(r.m_filledSize, size_t{320} * 200 * 14);
        EXPECT_EQ(parts.size(), 2u);
        for (const PartInfo& p : parts) {
            EXPECT_EQ(p.m_width, 320u);
            EXPECT_EQ(p.m_height, 200u);
        }
        return ++complete < 3;
    });
    EXPECT_EQ(complete, 3);
    EXPECT_EQ(other, 0);
}

}  // namespace
