// A failing GenTL call returns exactly the code that GCGetLastError then gives, with a text that
// names the cause, on the paths where the GigE Vision modules store the failure themselves: a
// read-only stream refused while another host controls the camera, a start and a camera-event
// registration with the camera gone, a discovery with no adapter that can send, and a device
// open that times out.
#include "CameraControl.h"
#include "GevFixture.h"
#include "gentl/core/ErrorText.h"

#include <arpa/inet.h>

#include <functional>

using namespace gevtest;

namespace {

constexpr const char* kFailureSubnet = "10.14.40.0/24";
constexpr const char* kNoSendCidr = "10.14.41.1/24";
const std::string kFailureId = "Norvex vireo-3d-640 (CS14F01)";

class GevFailureCode : public GevFixture {
protected:
    void SetUp() override {
        RG_REQUIRE_NETNS();
        StartRig(kFailureSubnet, 1);
        if (HasFatalFailure()) return;
        StartCamera(0, {"--serial", "CS14F01"});
        ASSERT_EQ(DiscoverUntil(1), std::vector<std::string>{kFailureId});
    }

    // camsim takes its commands from a pipe: the camera is gone once a read of the device's
    // version register fails.
    bool PullCable(DEV_HANDLE dev) {
        m_cameras[0]->Command("pull");
        for (int i = 0; i < 60; ++i) {
            GC_ERROR rc = GC_ERR_SUCCESS;
            CameraRegister(RemotePort(dev), 0x0000, &rc);
            if (rc != GC_ERR_SUCCESS) return true;
        }
        return false;
    }

    sockaddr_in CameraAddress() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3956);
        inet_pton(AF_INET, m_rig->CameraAddress(0).c_str(), &a.sin_addr);
        return a;
    }
};

TEST_F(GevFailureCode, TheCodeReturnedIsTheCodeStoredWithItsCause) {
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    struct Case {
        const char* name;
        std::function<GC_ERROR()> call;
        GC_ERROR code;
        std::string cause;  // the text begins with it
    };
    const Case cases[] = {
        {"read-only stream while another host controls the camera",
         [&] {
             grabbertest::CameraControl other(CameraAddress());
             sockaddr_in to = CameraAddress();
             inet_pton(AF_INET, m_rig->HostAddress().c_str(), &to.sin_addr);
             to.sin_port = htons(50000);
             EXPECT_TRUE(other.OpenStream(to, 1500));
             DEV_HANDLE monitor = nullptr;
             EXPECT_EQ(IFOpenDevice(m_if, kFailureId.c_str(), DEVICE_ACCESS_READONLY, &monitor),
                       GC_ERR_SUCCESS);
             DS_HANDLE refused = nullptr;
             const GC_ERROR rc = DevOpenDataStream(monitor, "Stream0", &refused);
             EXPECT_EQ(refused, nullptr);
             EXPECT_EQ(DevClose(monitor), GC_ERR_SUCCESS);
             return rc;
         },
         GC_ERR_ACCESS_DENIED, "The camera streams unicast to " + m_rig->HostAddress() + ":50000"},
        {"discovery with no adapter that can send",
         [&] {
             // An adapter that is up, with an address and the broadcast flag, but without a
             // route to its subnet's broadcast address: every send fails.
             rgtest::NetnsRig rig;
             const std::string ns = rgtest::UniqueName("rg14n");
             EXPECT_TRUE(rig.AddNamespace(ns));
             EXPECT_TRUE(rig.Sh("ip -n " + ns + " link add v0 type veth peer name v1 && ip -n " +
                                ns + " addr add " + kNoSendCidr + " dev v0 && ip -n " + ns +
                                " link set v0 up && ip -n " + ns + " link set v1 up && ip -n " +
                                ns + " route del broadcast 10.14.41.255 dev v0 table local && " +
                                "ip -n " + ns + " route del 10.14.41.0/24 dev v0"))
                 << rig.LastError();
             rgtest::NetnsEnter in(ns);
             EXPECT_TRUE(in.Ok());
             return IFUpdateDeviceList(m_if, nullptr, 300);
         },
         GC_ERR_ERROR, "Error 0x21000001: No network adapter could send the discovery request."},
        {"start with the camera gone",
         [&] {
             EXPECT_EQ(IFOpenDevice(m_if, kFailureId.c_str(), DEVICE_ACCESS_CONTROL, &dev),
                       GC_ERR_SUCCESS);
             EXPECT_EQ(DevOpenDataStream(dev, "Stream0", &ds), GC_ERR_SUCCESS);
             BUFFER_HANDLE buffer = nullptr;
             EXPECT_EQ(DSAllocAndAnnounceBuffer(ds, 1 << 20, nullptr, &buffer), GC_ERR_SUCCESS);
             EXPECT_TRUE(PullCable(dev));
             return DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
         },
         GC_ERR_ERROR, "Error 0x"},
        {"camera events with the camera gone",
         [&] {
             EVENT_HANDLE ev = nullptr;
             return GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &ev);
         },
         GC_ERR_ERROR, "Error 0x"},
        {"device open that times out",
         [&] {
             (void)DevClose(dev);
             DEV_HANDLE again = nullptr;
             return IFOpenDevice(m_if, kFailureId.c_str(), DEVICE_ACCESS_CONTROL, &again);
         },
         GC_ERR_NOT_AVAILABLE, "Failed to open '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GC_ERROR rc = c.call();
        GC_ERROR stored = 0;
        const std::string text = LastErrorText(&stored);
        EXPECT_NE(rc, -10001);
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(stored, rc);
        EXPECT_EQ(text.rfind(c.cause, 0), 0u) << text;
        EXPECT_STRNE(text.c_str(), rg::gentl::GetErrorText(rc));
        if (c.cause == "Error 0x") {
            // "Error 0x<status>: " and the status's own text.
            const size_t colon = text.find(": ");
            EXPECT_TRUE(colon != std::string::npos && colon + 2 < text.size()) << text;
        }
    }
}

}  // namespace
