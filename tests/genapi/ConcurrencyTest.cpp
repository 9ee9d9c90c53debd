// One map shared by a grab thread, a GUI thread (polling, refresh, tree repaint with callbacks)
// and a writer; run under ThreadSanitizer in the tsan build. Every loop is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"

using namespace GenApi;

namespace {

constexpr int kIterations = 300;

TEST(ConcurrencyTest, ReadersWritersPollingAndCallbacksShareOneMap) {
    rgtest::Camera cam;
    INodeMap* map = cam.map;
    std::atomic<int> callbacks{0};
    std::atomic<bool> failed{false};

    // Feature-tree style callbacks: the inside one reads the node under the map lock.
    NodeList_t nodes;
    map->GetNodes(nodes);
    std::vector<CallbackHandleType> handles;
    for (INode* n : nodes) {
        handles.push_back(Register(
            n,
            [&](INode* node) {
                ++callbacks;
                if (CValuePtr v = node; v && IsReadable(node)) {
                    try {
                        v->ToString();
                    } catch (const GenICam::GenericException&) {
                    }
                }
            },
            cbPostInsideLock));
        handles.push_back(Register(
            n, [&](INode*) { ++callbacks; }, cbPostOutsideLock));
    }

    auto guarded = [&](auto&& body) {
        return [&failed, body] {
            try {
                for (int i = 0; i < kIterations; ++i)
                    body(i);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                failed = true;
            }
        };
    };

    std::thread grab(guarded([&](int i) {
        CIntegerPtr(map->GetNode("TLParamsLocked"))->SetValue(i % 2);
        CIntegerPtr(map->GetNode("PayloadSize"))->GetValue();
        CFloatPtr(map->GetNode("Temperature"))->GetValue();
        CCommandPtr(map->GetNode("AcquisitionStart"))->Execute();
    }));
    std::thread gui(guarded([&](int i) {
        map->Poll(300);
        if (i % 50 == 0) map->InvalidateNodes();
        for (INode* n : nodes) {
            n->GetAccessMode();
            if (CValuePtr v = n; v && IsReadable(n)) {
                try {
                    v->ToString();
                } catch (const GenICam::OutOfRangeException&) {
                }
            }
        }
    }));
    std::thread writer(guarded([&](int i) {
        try {
            CIntegerPtr(map->GetNode("Width"))->SetValue(8 * (1 + i % 80));
        } catch (const GenICam::AccessException&) {
            // locked by the grab thread at that moment
        }
        CEnumerationPtr(map->GetNode("GainSelector"))->SetIntValue(i % 3);
        CIntegerPtr(map->GetNode("Gain"))->SetValue(i);
        const CallbackHandleType h = Register(map->GetNode("Height"), [](INode*) {});
        EXPECT_TRUE(Deregister(h));
    }));
    grab.join();
    gui.join();
    writer.join();
    EXPECT_FALSE(failed);
    EXPECT_GT(callbacks.load(), 0);
    for (CallbackHandleType h : handles)
        EXPECT_TRUE(Deregister(h));
}

// The grab thread takes the camera lock and then the map lock; the GUI thread polls the map,
// which asks the port's access mode under the map lock. A port answering from an atomic open
// flag (not from the camera lock) keeps the two orders from deadlocking.
TEST(ConcurrencyTest, CameraLockThenMapLockWithAnAtomicPortMode) {
    struct CameraPort : rgtest::MemoryPort {
        std::atomic<bool> open{true};
        GenApi::EAccessMode GetAccessMode() const override {
            return open ? GenApi::RW : GenApi::NA;
        }
    };
    CameraPort port;
    port.Poke32(0x10, 320);
    port.Poke32(0x14, 240);
    port.Poke32(0x18, 0x01080001);
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(rgtest::CameraXml());
    map._Connect(&port);
    GenICam::CLock cameraLock;
    std::thread grab([&] {
        for (int i = 0; i < kIterations; ++i) {
            GenICam::AutoLock camera(cameraLock);
            CIntegerPtr(map._GetNode("TLParamsLocked"))->SetValue(1);
            CIntegerPtr(map._GetNode("PayloadSize"))->GetValue();
            CCommandPtr(map._GetNode("AcquisitionStart"))->Execute();
            CIntegerPtr(map._GetNode("TLParamsLocked"))->SetValue(0);
        }
    });
    std::thread gui([&] {
        for (int i = 0; i < kIterations; ++i) {
            map._Ptr->Poll(300);
            map._Ptr->InvalidateNodes();
            map._GetNode("Width")->GetAccessMode();
            GenICam::AutoLock camera(cameraLock);  // e.g. asking the camera whether it is open
        }
    });
    grab.join();
    gui.join();
    EXPECT_EQ(map._GetNode("Width")->GetAccessMode(), RW);
    port.open = false;
    map._Ptr->InvalidateNodes();
    EXPECT_EQ(map._GetNode("Width")->GetAccessMode(), NA);
}

TEST(ConcurrencyTest, DestroyWhileAnotherThreadDeregisters) {
    for (int round = 0; round < 20; ++round) {
        auto cam = std::make_unique<rgtest::Camera>();
        std::vector<CallbackHandleType> handles;
        for (int i = 0; i < 50; ++i)
            handles.push_back(Register(cam->Node("Width"), [](INode*) {}));
        std::thread t([&] {
            for (CallbackHandleType h : handles)
                Deregister(h);
        });
        cam->map._Destroy();
        t.join();
        for (CallbackHandleType h : handles)
            EXPECT_FALSE(Deregister(h));
    }
}

}  // namespace
