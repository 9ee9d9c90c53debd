// What a failing GenTL call returns and what GCGetLastError then gives, on the paths where the
// GigE Vision modules store the failure themselves. A transport failure answers -10001 ("the
// failure and its description are stored already") with GC_ERR_ERROR and the cause's text
// stored; a refusal or a time-out answers its GenTL code, stored with a text that says why.
#include "CameraControl.h"
#include "GevFixture.h"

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

TEST_F(GevFailureCode, AFailureStoresItsCause) {
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    struct Case {
        const char* name;
        std::function<GC_ERROR()> call;
        GC_ERROR returned;
        GC_ERROR stored;
        std::string cause;  // the stored text begins with it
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
         GC_ERR_ACCESS_DENIED, GC_ERR_ACCESS_DENIED,
         "The camera streams unicast to " + m_rig->HostAddress() + ":50000"},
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
         -10001, GC_ERR_ERROR,
         "Error 0x21000001: No network adapter could send the discovery request."},
        {"discovery that fails",
         [&] {
             NoNewDescriptors limit;
             return IFUpdateDeviceList(m_if, nullptr, 300);
         },
         -10001, GC_ERR_ERROR, "Error 0xc0072728: "},  // EMFILE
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
         // The read that found the camera gone marked the control channel disconnected.
         -10001, GC_ERR_ERROR, "Error 0xe1000016: The camera does not answer any more"},
        {"camera events with the camera gone",
         [&] {
             EVENT_HANDLE ev = nullptr;
             return GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &ev);
         },
         -10001, GC_ERR_ERROR, "Error 0xe1000016: The camera does not answer any more"},
        {"device open that times out",
         [&] {
             (void)DevClose(dev);
             DEV_HANDLE again = nullptr;
             return IFOpenDevice(m_if, kFailureId.c_str(), DEVICE_ACCESS_CONTROL, &again);
         },
         GC_ERR_NOT_AVAILABLE, GC_ERR_NOT_AVAILABLE, "Failed to open '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.returned);
        GC_ERROR stored = 0;
        const std::string text = LastErrorText(&stored);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(text.rfind(c.cause, 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

}  // namespace
