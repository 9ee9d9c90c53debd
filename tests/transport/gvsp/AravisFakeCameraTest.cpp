// Outside peer: Aravis's fake GigE Vision camera, written by others, streams to the socket
// grabber. It does not answer resend requests, so losses (made here by a receive buffer too
// small for a frame) must end as incomplete frames that are counted, and nothing may hang.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <set>

extern "C" {
#include <arv.h>
}

#include "transport/gvsp/CStreamGrabberSocket.h"
#include "GrabberAcquisition.h"
#include "CameraControl.h"
#include "LoopbackCamera.h"
#include "CamsimRig.h"

using namespace grabbertest;
using LxImp::CStreamGrabberSocket;

namespace {

constexpr uint32_t kWidth = 512, kHeight = 512;  // the fake camera's default Mono8 image

// The threads of this process.
std::set<pid_t> Threads() {
    std::set<pid_t> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (const int id = std::atoi(e->d_name); id > 0) ids.insert(id);
        closedir(d);
    }
    return ids;
}

struct Phase {
    const char* name;
    uint32_t socketBufferKb;
    bool expectLoss;
};

TEST(AravisFakeCamera, StreamsToTheSocketGrabber) {
    RG_REQUIRE_NETNS();
    CamsimRig rig("rg6f", "10.60.6.0/24");  // only its host namespace and bridge are used
    ASSERT_TRUE(rig.Ok());
    rgtest::NetnsEnter inHost(rig.Host());
    ASSERT_TRUE(inHost.Ok());
    const std::set<pid_t> before = Threads();
    ArvGvFakeCamera* fake = arv_gv_fake_camera_new("br0", "RG6FAKE0");
    ASSERT_NE(fake, nullptr);
    ASSERT_TRUE(arv_gv_fake_camera_is_running(fake));
    // A camera is hardware of its own: the fake camera's thread (it serves control and stream
    // alike) runs at a real-time priority where the system allows it. On a machine whose every
    // core is busy it otherwise falls behind: it sends a few frames in 20 s, or takes our
    // heartbeats late, gives up our control and stops streaming, which says nothing about the
    // grabber.
    const sched_param realtime{5};
    for (pid_t id : Threads())
        if (before.count(id) == 0) (void)sched_setscheduler(id, SCHED_FIFO, &realtime);

    sockaddr_in camera = Addr(rig.HostAddress().c_str(), 3956);
    const sockaddr_in local = Addr(rig.HostAddress().c_str());
    ArvFakeCamera* regs = arv_gv_fake_camera_get_fake_camera(fake);
    arv_fake_camera_write_register(regs, ARV_FAKE_CAMERA_REGISTER_ACQUISITION_FRAME_PERIOD_US,
                                   10000);

    for (const Phase& p : {Phase{"roomy buffer", 8192, false}, Phase{"tiny buffer", 4, true}}) {
        SCOPED_TRACE(p.name);
        // A tiny buffer loses packets only when the camera's burst outruns the receive thread; on
        // a loaded machine the two can take turns packet by packet and nothing is lost. That
        // phase runs again (a few times at most) until a loss gives its checks something to see;
        // only a run that was otherwise sound is tried again. So is a run in which the camera
        // gave up our control (it then stops sending): the camera starved, not the grabber.
        const int attempts = p.expectLoss ? 5 : 3;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            CameraControl gvcp(camera);
            ASSERT_TRUE(gvcp.Ok());
            Lx::StreamGrabber* g = nullptr;
            ASSERT_EQ(Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, &camera, &local,
                                                nullptr, &g),
                      LX_OK);
            ASSERT_EQ(
                g->SetProperty(CStreamGrabberSocket::kTagSocketBufferSize, &p.socketBufferKb, 4),
                LX_OK);
            const uint32_t retention = 100;
            ASSERT_EQ(g->SetProperty(CStreamGrabberSocket::kTagFrameRetention, &retention, 4),
                      LX_OK);
            Tally t;
            {
                GrabberAcquisition acq(g, 8, kWidth * kHeight, 1500, false);
                ASSERT_EQ(acq.Status(), LX_OK);
                sockaddr_in dest{};
                ASSERT_EQ(g->GetLocalAddress(&dest), LX_OK);
                ASSERT_TRUE(gvcp.OpenStream(dest, 1500));
                arv_fake_camera_write_register(regs, ARV_FAKE_CAMERA_REGISTER_ACQUISITION, 1);
                // Generous: a busy machine may hold the camera back for many seconds.
                t = acq.Run(20, 120000, [&](const Lx::GrabbedBufferInfo& info, const uint8_t*) {
                    if (info.status == LX_OK) {
                        EXPECT_EQ(info.payloadBytes, kWidth * kHeight);
                    }
                });
                arv_fake_camera_write_register(regs, ARV_FAKE_CAMERA_REGISTER_ACQUISITION, 0);
                gvcp.CloseStream();
            }
            const bool controlled = arv_fake_camera_get_control_channel_privilege(regs) != 0;
            if (attempt < attempts &&
                (!controlled || (p.expectLoss && t.Total() == 20u && t.incomplete == 0))) {
                std::printf("%s: attempt %d of %d %s\n", p.name, attempt, attempts,
                            controlled ? "lost nothing" : "lost our control (a starved camera)");
                EXPECT_EQ(g->Release(), LX_OK);
                continue;
            }
            EXPECT_TRUE(controlled) << "the camera gave up our control in every attempt";
            EXPECT_EQ(t.Total(), 20u) << "every frame comes back, complete or not";
            if (p.expectLoss) {
                EXPECT_GT(t.incomplete, 0u);
                EXPECT_GT(Property(g, CStreamGrabberSocket::kTagResendRequestCount), 0u)
                    << "asked, never answered";
            } else {
                EXPECT_EQ(t.complete, 20u);
            }
            // Frames that went incomplete after the last retrieval count too.
            EXPECT_GE(Property(g, CStreamGrabberSocket::kTagFailedBufferCount), t.incomplete);
            EXPECT_EQ(g->Release(), LX_OK);
            break;
        }
    }
    g_object_unref(fake);
}

}  // namespace
