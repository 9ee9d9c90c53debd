// Outside peer: the device module and its remote port against Aravis's fake GigE Vision camera,
// a camera written by others. It hears discovery only on the limited broadcast address, so the
// host's adapter has a /0 prefix (and a route to the camera's subnet): its subnet's broadcast
// address is then the limited one, which is where the interface module's discovery goes.
#include "GenTL.h"
#include "GevTestSystem.h"
#include "NetnsRig.h"

#include <gtest/gtest.h>

extern "C" {
#include <arv.h>
}

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using gevtest::InstallGevTestSystem;

TEST(GevAravisFakeCamera, OpenPortReadsAndTheDescription) {
    RG_REQUIRE_NETNS();
    rgtest::NetnsRig rig;
    const std::string nsH = rgtest::UniqueName("rg14ah"), nsC = rgtest::UniqueName("rg14ac");
    ASSERT_TRUE(rig.AddNamespace(nsH) && rig.AddNamespace(nsC));
    ASSERT_TRUE(rig.Link(nsH, "v1", "10.14.3.1/24", nsC, "c1", "10.14.3.2/24"));
    ASSERT_EQ(std::system(("ip -n " + nsH + " addr flush dev v1 && ip -n " + nsH +
                           " addr add 10.14.3.1/0 brd 255.255.255.255 dev v1 && ip -n " + nsH +
                           " route add 10.14.3.0/24 dev v1")
                              .c_str()),
              0);
    ArvGvFakeCamera* camera = nullptr;
    {
        rgtest::NetnsEnter in(nsC);
        ASSERT_TRUE(in.Ok());
        camera = arv_gv_fake_camera_new("c1", "AR14A1");
    }
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(arv_gv_fake_camera_is_running(camera));
    ArvFakeCamera* fake = arv_gv_fake_camera_get_fake_camera(camera);

    {
        rgtest::NetnsEnter in(nsH);
        ASSERT_TRUE(in.Ok());
        InstallGevTestSystem();
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE tl = nullptr;
        IF_HANDLE iface = nullptr;
        ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(tl, "GEV0", &iface), GC_ERR_SUCCESS);
        uint32_t n = 0;
        for (int i = 0; i < 20 && n == 0; ++i) {
            ASSERT_EQ(IFUpdateDeviceList(iface, nullptr, 300), GC_ERR_SUCCESS);
            ASSERT_EQ(IFGetNumDevices(iface, &n), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(n, 1u);
        char id[256] = {};
        size_t size = sizeof id;
        ASSERT_EQ(IFGetDeviceID(iface, 0, id, &size), GC_ERR_SUCCESS);
        EXPECT_NE(std::string(id).find("(AR14A1)"), std::string::npos) << id;
        DEV_HANDLE dev = nullptr;
        ASSERT_EQ(IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(DevGetPort(dev, &port), GC_ERR_SUCCESS);

        // Registers read through the port agree with what the camera itself holds.
        for (uint32_t address : {0x0000u, 0x0024u, 0x0934u, 0x0A00u}) {
            guint32 own = 0;
            ASSERT_TRUE(arv_fake_camera_read_register(fake, address, &own));
            uint8_t b[4] = {};
            size = 4;
            ASSERT_EQ(GCReadPort(port, address, b, &size), GC_ERR_SUCCESS);
            const uint32_t value =
                (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
            EXPECT_EQ(value, own) << std::hex << address;
        }

        // The description, by the URL the port publishes, is the camera's own.
        char url[512] = {};
        size = sizeof url;
        ASSERT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
        unsigned address = 0, length = 0;
        char name[64] = {};
        ASSERT_EQ(std::sscanf(url, "local:///%63[^;];%x;%x", name, &address, &length), 3) << url;
        size_t xmlSize = 0;
        const char* xml = arv_fake_camera_get_genicam_xml(fake, &xmlSize);
        ASSERT_NE(xml, nullptr);
        ASSERT_GE(length, xmlSize);
        std::vector<char> file(length);
        size = file.size();
        ASSERT_EQ(GCReadPort(port, address, file.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::memcmp(file.data(), xml, xmlSize), 0);

        ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
        GCCloseLib();
        rg::gentl::InstallSystemModuleFactory({});
    }
    g_object_unref(camera);
}
