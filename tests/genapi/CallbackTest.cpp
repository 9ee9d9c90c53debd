// Node callbacks: who fires, when (inside or outside the map lock), nested writes, polling,
// invalidation, and the life cycle of registrations when the map goes away.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "TestSupport.h"

using namespace GenApi;
using rgtest::Camera;
using rgtest::Describe;

namespace {

// Counts callbacks per node name.
struct Counter {
    std::map<std::string, int> calls;
    void OnNode(INode* n) { ++calls[n->GetName().str()]; }
    int operator[](const char* name) { return calls[name]; }
};

bool LockedElsewhere(INodeMap* map) {
    // Another thread tries the map lock: it fails while this thread holds it.
    return std::async(std::launch::async,
                      [map] {
                          if (!map->GetLock().TryLock()) return true;
                          map->GetLock().Unlock();
                          return false;
                      })
        .get();
}

TEST(CallbackTest, DependentsFireOnceAndOthersNot) {
    Camera cam;
    Counter c;
    for (const char* n :
         {"Width", "WidthReg", "PayloadSize", "Height", "SensorWidth", "Root", "ImageFormat"})
        ASSERT_NE(Register(cam.Node(n), c, &Counter::OnNode), 0);
    CIntegerPtr(cam.Node("Width"))->SetValue(64);
    EXPECT_EQ(c["Width"], 1);
    EXPECT_EQ(c["WidthReg"], 1);
    EXPECT_EQ(c["PayloadSize"], 1);
    EXPECT_EQ(c["Height"], 0);
    EXPECT_EQ(c["SensorWidth"], 0);
    EXPECT_EQ(c["Root"], 0);  // categories are not readers of their features
    EXPECT_EQ(c["ImageFormat"], 0);
    EXPECT_EQ(Register(nullptr, c, &Counter::OnNode), 0);

    // Two bit fields of one register: the other field, once read and cached, is invalidated and
    // notified once.
    CBooleanPtr(cam.Node("ReverseX"))->GetValue();
    Register(cam.Node("ReverseX"), c, &Counter::OnNode);
    Register(cam.Node("ReverseXBit"), c, &Counter::OnNode);
    Register(cam.Node("ModeField"), c, &Counter::OnNode);
    CIntegerPtr(cam.Node("ModeField"))->SetValue(4);
    EXPECT_EQ(c["ModeField"], 1);
    EXPECT_EQ(c["ReverseXBit"], 1);
    EXPECT_EQ(c["ReverseX"], 1);

    // The same holds for a register that keeps no cache: once read, a write of another node
    // to its bytes reaches it and its readers.
    CNodeMapRef map;
    rgtest::MemoryPort port;
    map._LoadXMLFromString(Describe(R"(
      <IntReg Name="Status"><Address>0x8</Address><Length>4</Length><AccessMode>RO</AccessMode>
        <pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
      <Integer Name="StatusView"><pValue>Status</pValue></Integer>
      <IntReg Name="Control"><Address>0x8</Address><Length>4</Length><AccessMode>RW</AccessMode>
        <pPort>Device</pPort></IntReg>)"));
    map._Connect(&port);
    Counter d;
    Register(map._GetNode("Status"), d, &Counter::OnNode);
    Register(map._GetNode("StatusView"), d, &Counter::OnNode);
    EXPECT_EQ(CIntegerPtr(map._GetNode("StatusView"))->GetValue(), 0);
    CIntegerPtr(map._GetNode("Control"))->SetValue(5);
    EXPECT_EQ(d["Status"], 1);
    EXPECT_EQ(d["StatusView"], 1);
}

TEST(CallbackTest, InsideAndOutsideTheLock) {
    Camera cam;
    INodeMap* map = cam.map;
    std::vector<std::string> order;
    bool insideLocked = false, outsideLocked = true;
    Register(
        cam.Node("Width"),
        [&](INode*) {
            order.push_back("inside");
            insideLocked = LockedElsewhere(map);
        },
        cbPostInsideLock);
    Register(
        cam.Node("Width"),
        [&](INode*) {
            order.push_back("outside");
            outsideLocked = LockedElsewhere(map);
        },
        cbPostOutsideLock);
    CIntegerPtr(cam.Node("Width"))->SetValue(64);
    order.push_back("returned");
    EXPECT_EQ(order, (std::vector<std::string>{"inside", "outside", "returned"}));
    EXPECT_TRUE(insideLocked);
    EXPECT_FALSE(outsideLocked);
}

// The feature tree clamps an out-of-range value from inside its callback and expects the
// callback of its own write to arrive while it is still in that write.
struct Clamper {
    CIntegerPtr node;
    bool inUpdate = false;
    int calls = 0, nestedCalls = 0, clampWrites = 0;
    void OnNode(INode*) {
        ++calls;
        if (inUpdate) {
            ++nestedCalls;
            return;
        }
        if (node->GetValue() > 320) {
            inUpdate = true;
            ++clampWrites;
            node->SetValue(320);
            inUpdate = false;
        }
    }
};

TEST(CallbackTest, NestedWriteFromACallbackFiresSynchronously) {
    Camera cam;
    Clamper clamp;
    clamp.node = cam.Node("Width");
    Register(cam.Node("Width"), clamp, &Clamper::OnNode, cbPostInsideLock);
    Counter outside;
    Register(cam.Node("Width"), outside, &Counter::OnNode, cbPostOutsideLock);
    CIntegerPtr(cam.Node("Width"))->SetValue(400, false);
    EXPECT_EQ(clamp.calls, 2);
    EXPECT_EQ(clamp.nestedCalls, 1);
    EXPECT_EQ(clamp.clampWrites, 1);
    EXPECT_EQ(CIntegerPtr(cam.Node("Width"))->GetValue(), 320);
    EXPECT_EQ(cam.port.Peek32(0x10), 320u);
    EXPECT_EQ(outside["Width"], 2);  // both writes, after the outer call released the lock
}

TEST(CallbackTest, PollInvalidatesDueNodesAndTheirReaders) {
    Camera cam;
    Counter c;
    for (const char* n : {"Temperature", "TemperatureRaw", "Width"})
        Register(cam.Node(n), c, &Counter::OnNode);
    CFloatPtr temp = cam.Node("Temperature");
    EXPECT_DOUBLE_EQ(temp->GetValue(), 25.0);
    cam.map._Ptr->Poll(600);
    EXPECT_EQ(c["Temperature"], 0);
    cam.port.Poke32(0x50, 700);
    cam.map._Ptr->Poll(600);  // 1200 ms accumulated >= 1000 ms polling time
    EXPECT_EQ(c["TemperatureRaw"], 1);
    EXPECT_EQ(c["Temperature"], 1);
    EXPECT_EQ(c["Width"], 0);
    EXPECT_DOUBLE_EQ(temp->GetValue(), 30.0);
    cam.map._Ptr->Poll(300);
    EXPECT_EQ(c["Temperature"], 1);  // the accumulator started again
}

TEST(CallbackTest, BlockPollingHoldsPolling) {
    CNodeMapRef map;
    rgtest::MemoryPort port;
    map._LoadXMLFromString(Describe(R"(
      <Integer Name="Block"><Value>1</Value></Integer>
      <IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
        <PollingTime>100</PollingTime><pBlockPolling>Block</pBlockPolling></IntReg>)"));
    map._Connect(&port);
    Counter c;
    Register(map._GetNode("R"), c, &Counter::OnNode);
    map._Ptr->Poll(150);
    EXPECT_EQ(c["R"], 0);
    CIntegerPtr(map._GetNode("Block"))->SetValue(0);
    map._Ptr->Poll(150);
    EXPECT_EQ(c["R"], 1);
}

TEST(CallbackTest, InvalidatorsSelectorsAndInvalidateNode) {
    Camera cam;
    Counter c;
    for (const char* n : {"StatusCounter", "Gain", "GainReg", "Width"})
        Register(cam.Node(n), c, &Counter::OnNode);
    CIntegerPtr status = cam.Node("StatusCounter");
    EXPECT_EQ(status->GetValue(), 0);
    cam.port.Poke32(0x70, 9);
    EXPECT_EQ(status->GetValue(), 0);  // cached
    CCommandPtr(cam.Node("AcquisitionStart"))->Execute();
    EXPECT_EQ(c["StatusCounter"], 1);  // pInvalidator names the command
    EXPECT_EQ(status->GetValue(), 9);

    CEnumerationPtr(cam.Node("GainSelector"))->FromString("Red");
    EXPECT_EQ(c["Gain"], 1);
    EXPECT_EQ(c["GainReg"], 1);

    cam.port.Poke32(0x10, 128);
    cam.Node("WidthReg")->InvalidateNode();
    EXPECT_EQ(c["Width"], 1);
    EXPECT_EQ(CIntegerPtr(cam.Node("Width"))->GetValue(), 128);
}

TEST(CallbackTest, InvalidateNodesFiresEveryNode) {
    Camera cam;
    Counter c;
    NodeList_t nodes;
    cam.map._Ptr->GetNodes(nodes);
    for (INode* n : nodes)
        Register(n, c, &Counter::OnNode, cbPostOutsideLock);
    cam.map._Ptr->InvalidateNodes();
    EXPECT_EQ(c.calls.size(), nodes.size());
    for (const auto& [name, n] : c.calls)
        EXPECT_EQ(n, 1) << name;
}

TEST(CallbackTest, DeregisterDuringFiringSkipsTheLaterCallback) {
    Camera cam;
    int second = 0;
    CallbackHandleType h2 = 0;
    Register(cam.Node("Width"), [&](INode*) { EXPECT_TRUE(Deregister(h2)); });
    h2 = Register(cam.Node("Width"), [&](INode*) { ++second; });
    CIntegerPtr(cam.Node("Width"))->SetValue(64);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(Deregister(h2));
    EXPECT_FALSE(Deregister(0));
    EXPECT_FALSE(Deregister(987654321));
}

// Records Destroy() instead of deleting itself, like a safe pointer member of a widget.
struct Watcher : CNodeCallback {
    int destroyed = 0, called = 0;
    explicit Watcher(INode* n) : CNodeCallback(n, cbPostOutsideLock) {}
    void operator()(ECallbackType) const override { ++const_cast<Watcher*>(this)->called; }
    void Destroy() override { ++destroyed; }
};

TEST(CallbackTest, DestroyOnDeregistrationAndOnMapDestruction) {
    auto cam = std::make_unique<Camera>();
    Watcher a(cam->Node("Width")), b(cam->Node("Height"));
    const CallbackHandleType ha = cam->Node("Width")->RegisterCallback(&a);
    const CallbackHandleType hb = cam->Node("Height")->RegisterCallback(&b);
    EXPECT_FALSE(cam->Node("Height")->DeregisterCallback(ha));  // handle of another node
    EXPECT_TRUE(cam->Node("Width")->DeregisterCallback(ha));
    EXPECT_EQ(a.destroyed, 1);
    int deleted = 0;
    struct Owned : CNodeCallback {
        int* flag;
        Owned(INode* n, int* f) : CNodeCallback(n, cbPostInsideLock), flag(f) {}
        ~Owned() override { ++*flag; }
        void operator()(ECallbackType) const override {}
    };
    const CallbackHandleType hc = Register(cam->Node("Width"), [](INode*) {});
    cam->Node("Width")->RegisterCallback(new Owned(cam->Node("Width"), &deleted));
    cam->map._Destroy();
    EXPECT_EQ(b.destroyed, 1);
    EXPECT_EQ(deleted, 1);  // default Destroy() deletes the callback
    cam.reset();
    // Handles of a destroyed map: safe no-ops.
    EXPECT_FALSE(Deregister(hb));
    EXPECT_FALSE(Deregister(hc));
    EXPECT_EQ(b.destroyed, 1);
}

// A client may free its callback object as soon as the deregistration returns: a callback that
// is only queued to fire is destroyed at once and never called; one that deregisters itself
// while it runs is destroyed after it has returned.
TEST(CallbackTest, DestroyComesWithTheDeregistrationUnlessTheCallbackRuns) {
    Camera cam;
    auto queued = std::make_unique<Watcher>(cam.Node("Width"));
    const CallbackHandleType hq = cam.Node("Width")->RegisterCallback(queued.get());
    int destroyedAtDeregistration = -1;
    Register(cam.Node("Width"), [&](INode*) {
        if (!queued) return;
        EXPECT_TRUE(Deregister(hq));
        destroyedAtDeregistration = queued->destroyed;
        EXPECT_EQ(queued->called, 0);
        queued.reset();  // the outside-lock round that had it queued is still to come
    });
    CIntegerPtr(cam.Node("Width"))->SetValue(64);
    EXPECT_EQ(destroyedAtDeregistration, 1);

    struct SelfRemover : CNodeCallback {
        CallbackHandleType handle = 0;
        int destroyed = 0, destroyedWhileRunning = -1;
        explicit SelfRemover(INode* n) : CNodeCallback(n, cbPostOutsideLock) {}
        void operator()(ECallbackType) const override {
            auto* self = const_cast<SelfRemover*>(this);
            EXPECT_TRUE(Deregister(handle));
            self->destroyedWhileRunning = destroyed;
        }
        void Destroy() override { ++destroyed; }
    } self(cam.Node("Height"));
    self.handle = cam.Node("Height")->RegisterCallback(&self);
    CIntegerPtr(cam.Node("Height"))->SetValue(64);
    EXPECT_EQ(self.destroyedWhileRunning, 0);
    EXPECT_EQ(self.destroyed, 1);
}

}  // namespace
