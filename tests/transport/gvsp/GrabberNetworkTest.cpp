// What the grabbers learn from the network stack, in a namespace pair of their own: the MAC
// address behind a camera (its neighbour entry, or the router's for a camera beyond one) and
// the multicast membership of the stream socket.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "transport/gvsp/CStreamGrabberNi.h"
#include "EmulatedDriver.h"
#include "LoopbackCamera.h"
#include "NetnsRig.h"

using namespace drivertest;
using grabbertest::Addr;

namespace {

class GrabberNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        RG_REQUIRE_NETNS();
        ASSERT_TRUE(rig_.AddNamespace(host_) && rig_.AddNamespace(camera_) &&
                    rig_.Link(host_, "eth0", "10.60.10.1/24", camera_, "eth0", "10.60.10.10/24"));
        // The camera's neighbour entry, and a subnet that lies behind it as behind a router;
        // written by hand so that no packet needs to go anywhere.
        ASSERT_TRUE(
            rig_.Sh("ip -n " + host_ +
                    " neigh replace 10.60.10.10 lladdr 02:11:22:33:44:55 dev eth0 nud permanent"));
        ASSERT_TRUE(rig_.Sh("ip -n " + host_ + " route add 10.61.0.0/16 via 10.60.10.10"));
        inHost_ = std::make_unique<rgtest::NetnsEnter>(host_);
        ASSERT_TRUE(inHost_->Ok());
    }
    // Leaves the namespace before rig_, which created it, is destroyed.
    void TearDown() override { inHost_.reset(); }

    // Reads the table afresh at each call, so calls before and after a join can be compared.
    static std::string Igmp() {
        std::ifstream f("/proc/net/igmp");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    const std::string host_ = rgtest::UniqueName("rg6n-h");
    const std::string camera_ = rgtest::UniqueName("rg6n-c");
    rgtest::NetnsRig rig_;
    std::unique_ptr<rgtest::NetnsEnter> inHost_;
};

TEST_F(GrabberNetwork, AllocationNamesTheMacOnTheWayToTheCamera) {
    EmulatedDrivers drivers;
    auto driver = drivers.Add("RadaRezu");
    driver->bindings = {u"\\DEVICE\\eth0"};
    const sockaddr_in local = Addr("10.60.10.1");
    struct Row {
        const char* camera;
        LxStatus status;
    };
    // One camera on the link, one behind the router, and one on the link without a neighbour
    // entry. Creating the grabber succeeds for all three; only the allocation needs the MAC and
    // fails for the last.
    for (const Row r : {Row{"10.60.10.10", LX_OK}, Row{"10.61.0.5", LX_OK},
                        Row{"10.60.10.77", LX_E_NOT_AVAILABLE}}) {
        SCOPED_TRACE(r.camera);
        const sockaddr_in camera = Addr(r.camera, 3956);
        Lx::StreamGrabber* g = nullptr;
        ASSERT_EQ(
            Lx::StreamGrabber::Create(Lx::kStreamGrabberNdisIm, 0, &camera, &local, nullptr, &g),
            LX_OK);
        ASSERT_EQ(g->AllocateResources(4, 4096, 1500, 0, false), r.status);
        if (r.status == LX_OK) {
            // The driver state is shared by all rows, so the newest request is the one this row
            // made.
            const Request* alloc = driver->Last(kIoctlAllocateResources);
            ASSERT_NE(alloc, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(alloc->input.begin() + 8, alloc->input.begin() + 14),
                      (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
            // The first four bytes hold the camera's own address in network order, even where the
            // MAC is the router's.
            uint32_t ip = 0;
            std::memcpy(&ip, alloc->input.data(), 4);
            EXPECT_EQ(ip, camera.sin_addr.s_addr);
        }
        EXPECT_EQ(g->Release(), LX_OK);
    }
}

TEST_F(GrabberNetwork, MulticastGroupIsJoinedOnTheLocalInterface) {
    const sockaddr_in local = Addr("10.60.10.1");
    const sockaddr_in camera = Addr("10.60.10.10", 3956);
    const sockaddr_in group = Addr("239.0.0.1");
    const sockaddr_in none = Addr("255.255.255.255");
    EXPECT_EQ(Igmp().find("010000EF"), std::string::npos);
    Lx::StreamGrabber* g = nullptr;
    ASSERT_EQ(Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, &camera, &local, &none, &g),
              LX_OK);
    EXPECT_EQ(Igmp().find("010000EF"), std::string::npos) << "255.255.255.255 joins nothing";
    EXPECT_EQ(g->Release(), LX_OK);
    ASSERT_EQ(Lx::StreamGrabber::Create(Lx::kStreamGrabberSocket, 0, &camera, &local, &group, &g),
              LX_OK);
    // Read while the grabber is still open, because the membership ends with its socket.
    const std::string igmp = Igmp();
    const auto eth0 = igmp.find("eth0");
    ASSERT_NE(eth0, std::string::npos);
    // Groups are listed below their interface, so the search starts at eth0 and a join listed
    // earlier, as under lo, does not count.
    EXPECT_NE(igmp.find("010000EF", eth0), std::string::npos) << igmp;
    EXPECT_EQ(g->Release(), LX_OK);
}

}  // namespace
