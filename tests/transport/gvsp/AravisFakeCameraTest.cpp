// Outside peer: Aravis's fake GigE Vision camera, written by others, streams to the socket
// grabber. It does not answer resend requests, so losses (made here by a receive buffer too
// small for a frame) must end as incomplete frames that are counted, and nothing may hang.

#include <arpa/inet.h>
#include <gtest/gtest.h>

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
    ArvGvFakeCamera* fake = arv_gv_fake_camera_new("br0", "RG6FAKE0");
    ASSERT_NE(fake, nullptr);
    ASSERT_TRUE(arv_gv_fake_camera_is_running(fake));

    sockaddr_in camera = Addr(rig.HostAddress().c_str(), 3956);
    const sockaddr_in local = Addr(rig.HostAddress().c_str());
    CameraControl gvcp(camera);
    ASSERT_TRUE(gvcp.Ok());
    ArvFakeCamera* regs = arv_gv_fake_camera_get_fake_camera(fake);
    arv_fake_camera_write_register(regs, ARV_FAKE_CAMERA_REGISTER_ACQUISITION_FRAME_PERIOD_US,
                                   10000);

    for (const Phase& p : {Phase{"roomy buffer", 8192, false}, Phase{"tiny buffer", 4, true}}) {
        SCOPED_TRACE(p.name);
        // A tiny buffer loses packets only when the camera's burst outruns the receive thread; on
        // a loaded machine the two can take turns packet by packet and nothing is lost. That
        // phase runs again (a few times at most) until a loss gives its checks something to see;
        // only a run that was otherwise sound is tried again.
        const int attempts = p.expectLoss ? 5 : 1;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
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
                t = acq.Run(20, 20000, [&](const Lx::GrabbedBufferInfo& info, const uint8_t*) {
                    if (info.status == LX_OK) {
                        EXPECT_EQ(info.payloadBytes, kWidth * kHeight);
                    }
                });
                arv_fake_camera_write_register(regs, ARV_FAKE_CAMERA_REGISTER_ACQUISITION, 0);
                gvcp.CloseStream();
            }
            EXPECT_EQ(t.Total(), 20u) << "every frame comes back, complete or not";
            if (p.expectLoss && t.Total() == 20u && t.incomplete == 0 && attempt < attempts) {
                EXPECT_EQ(g->Release(), LX_OK);
                continue;
            }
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
