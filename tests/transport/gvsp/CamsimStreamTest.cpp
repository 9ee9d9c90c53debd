// The socket grabber receives the simulated camera's stream over the namespace rig, with the
// camera's loss, reorder and duplicate knobs turned on.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "transport/gvsp/CStreamGrabberSocket.h"
#include "GrabberAcquisition.h"
#include "CameraControl.h"
#include "LoopbackCamera.h"
#include "CamsimRig.h"
#include "camsim_scene.h"

using namespace grabbertest;
using LxImp::CStreamGrabberSocket;

namespace {

// The camera's own frame rate, which the receive thread must follow; under ThreadSanitizer
// every memory access is checked and the thread manages a few frames a second, so the camera
// slows down to match. The benchmark streams as fast as the link allows.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kFrameRate = "10";
#else
constexpr const char* kFrameRate = "30";
#endif

struct CamsimCase {
    const char* name;
    const char* rig;
    const char* subnet;
    std::vector<std::string> knobs;
    bool resend;
    bool extendedIds;
    uint32_t frames;
    // Below 25 frames/s the gap between frames outlasts the packet time-out, which resets
    // the loss window every frame.
    const char* frameRate = kFrameRate;
    // The camera loses nothing, so nothing is asked for.
    bool lossless = false;
    // Rows per half-image, as the camera is told with --height; 0: its default.
    uint32_t height = 0;
};

class CamsimStream : public ::testing::TestWithParam<CamsimCase> {};

TEST_P(CamsimStream, Frames) {
    const CamsimCase& c = GetParam();
    RG_REQUIRE_NETNS();
    CamsimRig rig(c.rig, c.subnet);
    ASSERT_TRUE(rig.Ok());
    std::vector<std::string> args = {RG_CAMSIM, "--frame-rate", c.frameRate};
    args.insert(args.end(), c.knobs.begin(), c.knobs.end());
    // The camera keeps frames for resends long enough (1.6 s at 30 frames/s) for a request
    // from a receive thread that fell behind.
    if (c.resend) args.insert(args.end(), {"--history", "48"});
    ASSERT_GT(rig.StartInCamera(0, args), 0);
    rgtest::NetnsEnter inHost(rig.Host());
    ASSERT_TRUE(inHost.Ok());

    sockaddr_in camera = Addr(rig.CameraAddress().c_str(), 3956);
    const sockaddr_in local = Addr(rig.HostAddress().c_str());
    CameraControl gvcp(camera);
    ASSERT_TRUE(gvcp.Ok()) << "camsim does not answer";
    if (c.extendedIds) {
        ASSERT_TRUE(gvcp.Write(0x0960, 0x40000000));
    }

    Lx::StreamGrabber* g = nullptr;
    ASSERT_EQ(Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, &camera, &local, nullptr, &g),
              LX_OK);
    // What a loaded two-core machine running the sanitizer builds needs. The frame retention
    // (200 ms by default) counts from a frame's last packet: a camera process held back that
    // long in mid-frame, or a receive thread that reaches a resent packet only behind a long
    // backlog, left a frame incomplete although every packet came. A generous retention lets
    // them count; a socket buffer that holds half a second of this stream keeps the kernel
    // from dropping packets while the receive thread is held back (resent ones included: the
    // grabber asks for a gap once). Stalls of 300 ms, camera or receiver, pass with these.
    const uint32_t resend = c.resend, kb = 65536, retentionMs = 5000;
    ASSERT_EQ(g->SetProperty(CStreamGrabberSocket::kTagEnableResend, &resend, 4), LX_OK);
    ASSERT_EQ(g->SetProperty(CStreamGrabberSocket::kTagSocketBufferSize, &kb, 4), LX_OK);
    if (c.resend) {
        ASSERT_EQ(g->SetProperty(CStreamGrabberSocket::kTagFrameRetention, &retentionMs, 4), LX_OK);
    }
    if (c.lossless) {
        // A camera process that a busy machine holds back for the packet time-out is asked for
        // the rest of its frame, as a stalled camera is: here only the shuffle is looked at.
        const uint32_t packetTimeoutMs = 2000;
        ASSERT_EQ(g->SetProperty(CStreamGrabberSocket::kTagPacketTimeout, &packetTimeoutMs, 4),
                  LX_OK);
    }

    camsim_scene scene;
    camsim_scene_default(&scene);
    if (c.height) scene.height = c.height;
    const size_t frameSize = camsim_frame_size(&scene);
    // Per incomplete frame: its block and the packets that never came (their bytes still hold
    // the marker, or differ), so that a failure says what was lost.
    std::vector<std::string> incomplete;
    const uint32_t perPacket =
        1500 - 28 - (c.extendedIds ? kGvspHeaderSizeExtended : kGvspHeaderSize);
    std::vector<uint8_t> want(frameSize);
    Tally t;
    {
        GrabberAcquisition acq(g, 16, frameSize, 1500, c.extendedIds);
        ASSERT_EQ(acq.Status(), LX_OK);
        sockaddr_in dest{};
        ASSERT_EQ(g->GetLocalAddress(&dest), LX_OK);
        ASSERT_EQ(dest.sin_addr.s_addr, local.sin_addr.s_addr);
        ASSERT_TRUE(gvcp.OpenStream(dest, 1500));
        ASSERT_TRUE(gvcp.Write(0x01000100, 1));  // AcquisitionStart
        t = acq.Run(
            c.frames, 60000, [&](const Lx::GrabbedBufferInfo& info, const uint8_t* payload) {
                camsim_fill_frame(&scene, info.blockId, want.data());
                if (info.status != LX_OK) {
                    char head[64];
                    std::snprintf(head, sizeof head, "block %llu status 0x%08X missing:",
                                  static_cast<unsigned long long>(info.blockId),
                                  LxValue(info.status));
                    std::string what = std::string(head) + (info.leaderBytes ? "" : " leader");
                    for (size_t off = 0, k = 1; off < frameSize; off += perPacket, ++k) {
                        const size_t n = std::min<size_t>(perPacket, frameSize - off);
                        if (!std::equal(want.begin() + off, want.begin() + off + n, payload + off))
                            what += " " + std::to_string(k);
                    }
                    if (!info.trailerBytes) what += " trailer";
                    incomplete.push_back(what);
                    return;
                }
                ASSERT_EQ(info.payloadBytes, frameSize);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), payload))
                    << "block " << info.blockId;
            });
        gvcp.Write(0x01000108, 1);  // AcquisitionStop
        gvcp.CloseStream();
    }
    const uint32_t failed = Property(g, CStreamGrabberSocket::kTagFailedBufferCount);
    const uint32_t requests = Property(g, CStreamGrabberSocket::kTagResendRequestCount);
    RecordProperty("complete", t.complete);
    RecordProperty("incomplete", t.incomplete);
    RecordProperty("resend_requests", requests);
    std::string lost;
    for (const std::string& f : incomplete)
        lost += "\n  " + f;
    EXPECT_EQ(t.Total(), c.frames);
    if (c.lossless) {
        EXPECT_EQ(t.complete, c.frames) << "incomplete frames:" << lost;
        EXPECT_EQ(requests, 0u);
    } else if (c.resend) {
        EXPECT_EQ(t.complete, c.frames) << "incomplete frames:" << lost;
        EXPECT_GT(requests, 0u);
        EXPECT_GT(Property(g, CStreamGrabberSocket::kTagResendPacketCount), 0u);
    } else {
        EXPECT_GT(t.incomplete, 0u);
        EXPECT_EQ(requests, 0u);
    }
    EXPECT_GE(failed, t.incomplete);
    EXPECT_GT(Property(g, CStreamGrabberSocket::kTagTotalPacketCount), c.frames * 800);
    EXPECT_EQ(g->Release(), LX_OK);
}

const std::vector<std::string> kFaults = {"--loss",      "0.003", "--reorder", "4",
                                          "--duplicate", "0.003", "--seed",    "6"};

std::vector<std::string> With(std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Rig, CamsimStream,
    ::testing::Values(
        CamsimCase{"resend", "rg6s1", "10.60.1.0/24", kFaults, true, false, 40},
        CamsimCase{"resend_16bit_wrap", "rg6s2", "10.60.2.0/24",
                   With(kFaults, {"--first-block-id", "65520"}), true, false, 40},
        CamsimCase{"resend_extended_ids", "rg6s3", "10.60.3.0/24", kFaults, true, true, 40},
        CamsimCase{"no_resend", "rg6s4", "10.60.4.0/24", kFaults, false, false, 40},
        CamsimCase{"resend_10fps_lost_leaders", "rg6s5", "10.60.5.0/24",
                   With(kFaults, {"--drop", "5:0", "--drop", "9:0-3"}), true, false, 30, "10"},
        // Shuffled within windows of 64 packets at the 1000 Mbit/s pace, whose pauses fall
        // inside windows: every packet comes, only later than its neighbours. 475 rows make
        // 831 payload packets, so the trailer is alone in its window and ends each frame: once
        // a frame has ended, only time tells a late packet from a lost one.
        CamsimCase{.name = "reorder_without_loss",
                   .rig = "rg6s6",
                   .subnet = "10.60.7.0/24",
                   .knobs = {"--reorder", "64", "--seed", "6", "--height", "475", "--cy", "240"},
                   .resend = true,
                   .extendedIds = false,
                   .frames = 40,
                   .lossless = true,
                   .height = 475}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
