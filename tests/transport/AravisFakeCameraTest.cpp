// The transport against a GigE Vision camera written by others: Aravis's fake camera, started
// in a camera namespace of its own.
#include "transport/gvcp/ControlChannel.h"
#include "transport/gvcp/Enumerator.h"
#include "DiscoveryRecorder.h"
#include "NetnsRig.h"

extern "C" {
#include <arv.h>
}

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

using rgtest::NetnsEnter;
using rgtest::NetnsRig;
using rgtest::UniqueName;

using Recorder = rgtest::DiscoveryRecorder;

TEST(AravisFakeCamera, DiscoveryAndRegisterAccessAgree) {
    RG_REQUIRE_NETNS();
    NetnsRig rig;
    const std::string nsH = UniqueName("rg5r1h"), nsC = UniqueName("rg5r1c");
    ASSERT_TRUE(rig.AddNamespace(nsH) && rig.AddNamespace(nsC));
    ASSERT_TRUE(rig.Link(nsH, "v1", "10.50.51.1/24", nsC, "c1", "10.50.51.2/24"));
    ArvGvFakeCamera* camera = nullptr;
    {
        NetnsEnter in(nsC);
        ASSERT_TRUE(in.Ok());
        camera = arv_gv_fake_camera_new("c1", "AR5R1");
    }
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(arv_gv_fake_camera_is_running(camera));
    ArvFakeCamera* fake = arv_gv_fake_camera_get_fake_camera(camera);

    NetnsEnter in(nsH);
    // Aravis's fake camera hears discovery only on the limited broadcast address, which the
    // all-subnets option uses (the default goes to the subnet's broadcast address).
    Recorder r;
    ASSERT_EQ(Lx::Enumerator::Enumerate(&r, 500, Lx::Enumerator::kAllSubnets, nullptr), LX_OK);
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].local, "10.50.51.1");
    EXPECT_EQ(r.found[0].serial, "AR5R1");

    Lx::ControlChannel* channel = nullptr;
    ASSERT_EQ(Lx::ControlChannel::Create(r.found[0].sender, 2, 3000, &channel), LX_OK);
    // Register reads agree with what the camera itself holds.
    const uint32_t addresses[] = {0x0000, 0x0004, 0x0024, 0x0934, 0x0A00};
    uint32_t values[5] = {};
    ASSERT_EQ(channel->ReadReg(addresses, values, 5), LX_OK);
    for (int i = 0; i < 5; ++i) {
        guint32 own = 0;
        ASSERT_TRUE(arv_fake_camera_read_register(fake, addresses[i], &own));
        EXPECT_EQ(values[i], own) << std::hex << addresses[i];
    }
    EXPECT_EQ(values[2], 0x0A323302u);  // 10.50.51.2
    EXPECT_EQ(values[4], 2u);           // our control privilege
    char url[512] = {};
    ASSERT_EQ(channel->ReadMem(0x0200, url, sizeof url), LX_OK);
    char own[512] = {};
    ASSERT_TRUE(arv_fake_camera_read_memory(fake, 0x0200, sizeof own, own));
    EXPECT_EQ(std::memcmp(url, own, sizeof url), 0);
    EXPECT_EQ(channel->Release(), LX_OK);
    g_object_unref(camera);
}
