// Discovery against in-process cameras, each side in a network namespace of its own: nothing
// here may broadcast from the machine's own namespace.
#include "transport/gvcp/Enumerator.h"
#include "DiscoveryRecorder.h"
#include "FakeGvcpDevice.h"
#include "NetnsRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

using rgtest::FakeBehaviour;
using rgtest::FakeGvcpDevice;
using rgtest::MakeAddress;
using rgtest::NetnsEnter;
using rgtest::NetnsRig;
using rgtest::UniqueName;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Recorder = rgtest::DiscoveryRecorder;

// A camera bound to the GVCP port inside a namespace.
std::unique_ptr<FakeGvcpDevice> CameraIn(const std::string& ns, const std::string& model,
                                         FakeBehaviour behaviour = {}) {
    NetnsEnter in(ns);
    EXPECT_TRUE(in.Ok());
    auto dev = std::make_unique<FakeGvcpDevice>(MakeAddress("0.0.0.0", 3956), model);
    dev->SetBehaviour(behaviour);
    return dev;
}

LxStatus EnumerateIn(const std::string& ns, Recorder& r, uint32_t timeoutMs, uint32_t options = 0,
                     const sockaddr_in* target = nullptr) {
    NetnsEnter in(ns);
    EXPECT_TRUE(in.Ok());
    return Lx::Enumerator::Enumerate(&r, timeoutMs, options, target);
}

}  // namespace

// Several adapters on several subnets, two of them on one subnet: one answer per camera per
// adapter, each with the adapter that received it.
TEST(Discovery, OneAnswerPerCameraAndAdapterWithTheLocalAddress) {
    RG_REQUIRE_NETNS();
    NetnsRig rig;
    const std::string nsH = UniqueName("rg5d1h"), nsA = UniqueName("rg5d1a"),
                      nsB = UniqueName("rg5d1b");
    ASSERT_TRUE(rig.AddNamespace(nsH) && rig.AddNamespace(nsA) && rig.AddNamespace(nsB));
    ASSERT_TRUE(rig.Link(nsH, "v1", "10.50.11.1/24", nsA, "c1", "10.50.11.2/24"));
    ASSERT_TRUE(rig.Link(nsH, "v2", "10.50.12.1/24", nsB, "c2", "10.50.12.2/24"));
    ASSERT_TRUE(rig.Link(nsH, "v3", "10.50.11.3/24", nsA, "c3", "10.50.11.4/24"));
    auto a = CameraIn(nsA, "CamA");
    auto b = CameraIn(nsB, "CamB");

    Recorder r;
    ASSERT_EQ(EnumerateIn(nsH, r, 500), LX_OK);
    std::map<std::string, std::set<std::string>> locals;
    for (const auto& f : r.found)
        locals[f.model].insert(f.local);
    EXPECT_EQ(r.Models(), (std::multiset<std::string>{"CamA", "CamA", "CamB"}));
    EXPECT_EQ(locals["CamA"], (std::set<std::string>{"10.50.11.1", "10.50.11.3"}));
    EXPECT_EQ(locals["CamB"], (std::set<std::string>{"10.50.12.1"}));
    for (const auto& f : r.found) {
        // The answer is handed on as the camera sent it.
        EXPECT_EQ(f.mac, 0x001122334455u);
        EXPECT_EQ(f.mode, 0x80000000u);
    }
    for (auto* dev : {a.get(), b.get()}) {
        for (const auto& s : dev->Seen()) {
            EXPECT_EQ(s.flags, 0x01);
            EXPECT_EQ(s.id, 0xFFFF);
        }
    }

    // A unicast target gets the command alone; its answer is accepted from any subnet.
    Recorder u;
    b->ClearSeen();
    a->ClearSeen();
    const sockaddr_in target = MakeAddress("10.50.12.2", 0);
    ASSERT_EQ(EnumerateIn(nsH, u, 300, 0, &target), LX_OK);
    EXPECT_EQ(u.Models(), (std::multiset<std::string>{"CamB"}));
    EXPECT_EQ(b->Seen().size(), 1u);
    EXPECT_TRUE(a->Seen().empty());
    sockaddr_in v6 = target;
    v6.sin_family = AF_INET6;
    EXPECT_EQ(Lx::Enumerator::Enumerate(&u, 100, 0, &v6), LX_E_UNSUPPORTED_ADDRESS);
}

// Malformed answers and answers from another subnet are dropped; none of them ends the
// collection, and an answer with a status is still delivered.
TEST(Discovery, MalformedAndOffSubnetAnswersAreDropped) {
    RG_REQUIRE_NETNS();
    NetnsRig rig;
    const std::string nsH = UniqueName("rg5d2h"), nsC = UniqueName("rg5d2c");
    ASSERT_TRUE(rig.AddNamespace(nsH) && rig.AddNamespace(nsC));
    ASSERT_TRUE(rig.Link(nsH, "v1", "10.50.21.1/24", nsC, "c1", "10.50.21.2/24"));
    ASSERT_TRUE(rig.AddAddress(nsC, "c1", "10.50.99.2/24"));
    auto with = [](auto set) {
        FakeBehaviour b;
        set(b);
        return b;
    };
    std::vector<std::unique_ptr<FakeGvcpDevice>> cams;
    cams.push_back(CameraIn(nsC, "Good"));
    cams.push_back(CameraIn(nsC, "Short", with([](auto& b) { b.discoverySize = 200; })));
    cams.push_back(CameraIn(nsC, "Long", with([](auto& b) { b.discoverySize = 300; })));
    cams.push_back(CameraIn(nsC, "Code", with([](auto& b) { b.discoveryAnswer = 0x0005; })));
    cams.push_back(CameraIn(nsC, "Status", with([](auto& b) { b.discoveryStatus = 0x8001; })));
    cams.push_back(
        CameraIn(nsC, "Far", with([](auto& b) { b.discoveryReplyFrom = "10.50.99.2"; })));

    Recorder r;
    ASSERT_EQ(EnumerateIn(nsH, r, 400), LX_OK);
    EXPECT_EQ(r.Models(), (std::multiset<std::string>{"Good", "Status"}));

    Recorder all;
    ASSERT_EQ(EnumerateIn(nsH, all, 400, Lx::Enumerator::kAllSubnets), LX_OK);
    EXPECT_EQ(all.Models(), (std::multiset<std::string>{"Good", "Status", "Far"}));
    EXPECT_EQ(cams[0]->Seen().back().flags, 0x19);
}

// The time-out is an idle time (each answer restarts it), with a total cap so that a peer
// that keeps answering cannot hold discovery forever.
TEST(Discovery, IdleTimeOutRestartsWithEachAnswerUpToTheTotalCap) {
    RG_REQUIRE_NETNS();
    NetnsRig rig;
    const std::string nsH = UniqueName("rg5d3h"), nsC = UniqueName("rg5d3c"),
                      nsE = UniqueName("rg5d3e");
    ASSERT_TRUE(rig.AddNamespace(nsH) && rig.AddNamespace(nsC) && rig.AddNamespace(nsE));
    ASSERT_TRUE(rig.Link(nsH, "v1", "10.50.31.1/24", nsC, "c1", "10.50.31.2/24"));
    FakeBehaviour late;
    late.discoveryDelayMs = 300;
    auto early = CameraIn(nsC, "Early");
    auto delayed = CameraIn(nsC, "Late", late);

    Recorder r;
    auto start = Clock::now();
    ASSERT_EQ(EnumerateIn(nsH, r, 1000), LX_OK);
    auto took = Clock::now() - start;
    EXPECT_EQ(r.Models(), (std::multiset<std::string>{"Early", "Late"}));
    EXPECT_GE(took, 1250ms);  // a full quiet time-out after the later answer
    EXPECT_LT(took, 4000ms);

    FakeBehaviour flood;
    flood.discoveryRepeatEveryMs = 50;
    flood.discoveryRepeatForMs = 10000;
    delayed->SetBehaviour(flood);
    Recorder f;
    start = Clock::now();
    ASSERT_EQ(EnumerateIn(nsH, f, 300), LX_OK);
    took = Clock::now() - start;
    // Cap: the larger of 4 time-outs and the time-out plus 2 s.
    EXPECT_GE(took, 2200ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_GE(f.found.size(), 20u);

    // Without any adapter that can broadcast nothing is sent and nothing waited for.
    Recorder none;
    start = Clock::now();
    EXPECT_EQ(EnumerateIn(nsE, none, 5000), LX_OK);
    EXPECT_LT(Clock::now() - start, 3000ms);
    EXPECT_TRUE(none.found.empty());
}
