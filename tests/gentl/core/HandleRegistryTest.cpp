// Handle numbers, lookups by kind, and releasing objects outside the registry's lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "gentl/core/CHandleRegistry.h"
#include "gentl/interfaces/IEvent.h"
#include "tests/gentl/StubInterface.h"

namespace rg::gentl {
namespace {

using testing::StubInterface;

// A module whose destructor runs a callback: enough to see where the registry releases it.
class ProbeModule : public StubInterface {
public:
    explicit ProbeModule(std::function<void()> onDestroy = {})
        : m_onDestroy(std::move(onDestroy)) {}
    // Runs on whichever thread drops the last shared_ptr. The callback must not throw, since an
    // exception leaving a destructor ends the program.
    ~ProbeModule() override {
        if (m_onDestroy) {
            m_onDestroy();
        }
    }

private:
    std::function<void()> m_onDestroy;
};

// Reports success everywhere and leaves the output arguments alone; the registry tests only need
// an IEvent to store and find.
class NullEvent : public IEvent {
public:
    GC_ERROR GetData(void*, size_t*, uint64_t) override { return GC_ERR_SUCCESS; }
    GC_ERROR GetInfo(EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
        return GC_ERR_SUCCESS;
    }
    GC_ERROR GetDataInfo(const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*,
                         size_t*) override {
        return GC_ERR_SUCCESS;
    }
    GC_ERROR Flush() override { return GC_ERR_SUCCESS; }
    GC_ERROR Kill() override { return GC_ERR_SUCCESS; }
};

// A handle value is a count times 16 plus a kind in the low four bits. Buffers have kind 6, so 38
// = 2 * 16 + 6 is buffer 2, while 16 and 17 have kinds 0 and 1 and give index -1.
TEST(HandleNumbersTest, BufferHandlesAndTheCounterLimit) {
    struct Case {
        int64_t value;
        bool buffer;
        int64_t index;
    } cases[] = {{6, true, 0},    {22, true, 1},   {38, true, 2},
                 {16, false, -1}, {17, false, -1}, {0, false, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsBufferHandle(HandleFromValue(c.value)), c.buffer) << c.value;
        EXPECT_EQ(BufferIndexOfHandle(HandleFromValue(c.value)), c.index) << c.value;
    }
    EXPECT_EQ(ValueOfHandle(BufferHandleFromIndex(2)), 38);
    // The largest count is 2^59 - 1: times 16 it is 2^63 - 16, which leaves room for the kind in
    // an int64_t. A count of 2^59 would give 2^63, one past the maximum.
    EXPECT_EQ(MakeHandle((int64_t{1} << 59) - 1, 3), ((int64_t{1} << 59) - 1) * 16 + 3);
    EXPECT_THROW(MakeHandle(int64_t{1} << 59, 0), std::runtime_error);
    EXPECT_THROW(MakeHandle(-1, 0), std::runtime_error);
}

TEST(HandleRegistryTest, HandlesCountUpAcrossKindsAndResolveOnlyAsTheirKind) {
    // The registry is one instance shared by the tests in this process, so the numbers below are
    // checked relative to the first handle and not as fixed values.
    auto& registry = CHandleRegistry::Instance();
    auto module = std::make_shared<ProbeModule>();
    auto event = std::make_shared<NullEvent>();
    void* m = registry.AddModule(module);
    void* p = registry.AddPort(module);
    void* e = registry.AddEvent(event);
    // Modules have kind 0, ports 1 and events 3, with one counter for them all: if m were 160, p
    // would be 177 and e 195.
    EXPECT_EQ(ValueOfHandle(m) % 16, 0);
    EXPECT_EQ(ValueOfHandle(p), ValueOfHandle(m) + 16 + 1);
    EXPECT_EQ(ValueOfHandle(e), ValueOfHandle(m) + 32 + 3);

    EXPECT_EQ(registry.FindModule(m), module);
    // A module is itself a port, so its own handle resolves as one too. The cast picks the IPort
    // part of the object, which is what FindPort returns.
    EXPECT_EQ(registry.FindPort(m).get(), static_cast<IPort*>(module.get()));
    EXPECT_EQ(registry.FindPort(p).get(), static_cast<IPort*>(module.get()));
    EXPECT_EQ(registry.FindEvent(e), event);
    EXPECT_FALSE(registry.FindModule(p)) << "a remote port is not a module";
    EXPECT_FALSE(registry.FindPort(e)) << "an event is not a port";
    EXPECT_FALSE(registry.FindEvent(m));
    // Same count as m but a different kind, and never handed out: the whole value has to match,
    // not just the count.
    EXPECT_FALSE(registry.FindEventSource(HandleFromValue(ValueOfHandle(m) + 2)));

    // The event-source part shares ownership with the module.
    std::weak_ptr<ProbeModule> weak = module;
    auto source = registry.FindEventSource(m);
    ASSERT_TRUE(source);
    EXPECT_EQ(source.get(), static_cast<IEventSource*>(module.get()));
    // With both local references gone, only the table entries for m and p still hold the module.
    module.reset();
    source.reset();
    EXPECT_FALSE(weak.expired()) << "the table keeps the module alive";

    EXPECT_FALSE(registry.Remove(BufferHandleFromIndex(0)));
    EXPECT_TRUE(registry.Remove(m));
    EXPECT_FALSE(registry.Remove(m));
    // The module was added twice, so it may only be destroyed once both entries are removed.
    EXPECT_TRUE(registry.Remove(p));
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(registry.Remove(e));
}

// An object released by Remove may need other threads to reach the registry before its
// destructor can finish (a device joining a thread that looks a handle up). Releasing it
// under the registry mutex would deadlock; the lookup must go through.
TEST(HandleRegistryTest, RemoveReleasesTheObjectOutsideTheRegistryLock) {
    auto& registry = CHandleRegistry::Instance();
    void* other = registry.AddModule(std::make_shared<ProbeModule>());
    std::atomic<bool> lookupFinished{false};
    void* handle = registry.AddModule(std::make_shared<ProbeModule>([&] {
        // The lookup needs a thread of its own: a recursive mutex held by Remove would let the
        // calling thread through and hide the mistake. The async policy guarantees that thread.
        auto lookup = std::async(std::launch::async,
                                 [&] { return CHandleRegistry::Instance().FindModule(other); });
        lookupFinished = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // A future from std::async waits in its destructor, so a failed expectation could not end
        // the test while the lookup is stuck.
        if (!lookupFinished) {
            std::abort();  // would otherwise hang the test run
        }
    }));
    EXPECT_TRUE(registry.Remove(handle));
    EXPECT_TRUE(lookupFinished);
    registry.Remove(other);
}

TEST(HandleRegistryTest, DestroyReleasesObjectsThatRemoveThemselves) {
    auto& registry = CHandleRegistry::Instance();
    // Declared before the module because the callback needs the handle, which is known only after
    // AddModule returns. The capture by reference picks it up later.
    void* self = nullptr;
    // Starts as true so that the test also fails if the callback does not run at all.
    bool removedDuringDestroy = true;
    self = registry.AddModule(std::make_shared<ProbeModule>(
        [&] { removedDuringDestroy = CHandleRegistry::Instance().Remove(self); }));
    CHandleRegistry::Destroy();
    EXPECT_FALSE(removedDuringDestroy) << "the table is already empty while objects are released";
    EXPECT_FALSE(registry.FindModule(self));
}

// Nothing is asserted: the test passes when lookups, removals and destroys run against each other
// without a crash or deadlock.
TEST(HandleRegistryThreadsTest, LookupsSurviveConcurrentDestroy) {
    auto& registry = CHandleRegistry::Instance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<void*> latest{nullptr};
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                auto found = CHandleRegistry::Instance().FindModule(latest.load());
                // The shared_ptr keeps the module alive for the call even if the main thread has
                // just removed it. The last reference may end here, so the destructor can run on
                // this thread.
                if (found) {
                    found->GetHandle();
                }
            }
        });
    }
    for (int round = 0; round < 500; ++round) {
        latest = registry.AddModule(std::make_shared<ProbeModule>());
        // Rounds 0, 3, 6 and so on remove one entry and the others clear the table, so both ways
        // of releasing meet the lookups. Round 499 clears it, leaving no modules behind.
        if (round % 3 == 0) {
            registry.Remove(latest.load());
        } else {
            CHandleRegistry::Destroy();
        }
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
}

}  // namespace
}  // namespace rg::gentl
