// Device events: the camera's own event messages through EventGetData, and the loss of the
// camera as the device module's event 1234.
#include "GevFixture.h"

#include "gentl/core/CHandleRegistry.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace gevtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kEventSubnet = "10.14.1.0/24";
const std::string kEventId = "Norvex vireo-3d-640 (CS14G01)";

class GevEvents : public GevFixture {
protected:
    void SetUp() override {
        RG_REQUIRE_NETNS();
        StartRig(kEventSubnet, 1);
    }
    DEV_HANDLE OpenCamera(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--serial", "CS14G01"});
        StartCamera(0, args);
        EXPECT_EQ(DiscoverUntil(1), std::vector<std::string>{kEventId});
        DEV_HANDLE dev = nullptr;
        EXPECT_EQ(IFOpenDevice(m_if, kEventId.c_str(), DEVICE_ACCESS_CONTROL, &dev),
                  GC_ERR_SUCCESS);
        return dev;
    }
};

TEST_F(GevEvents, CameraEventsArriveThroughEventGetData) {
    DEV_HANDLE dev = OpenCamera();
    ASSERT_NE(dev, nullptr);
    const PORT_HANDLE port = RemotePort(dev);
    EXPECT_EQ(CameraRegister(port, kMcp), 0u);
    EVENT_HANDLE ev = nullptr;
    ASSERT_EQ(GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &ev), GC_ERR_SUCCESS);
    EXPECT_NE(CameraRegister(port, kMcp), 0u);
    EVENT_HANDLE second = nullptr;
    EXPECT_EQ(GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(CameraRegister(port, kMcp), 0u);

    size_t maxSize = 0, size = sizeof maxSize;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(EventGetInfo(ev, EVENT_SIZE_MAX, &type, &maxSize, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(maxSize, 576u);

    m_cameras[0]->Command("event 0x9001");
    m_cameras[0]->Command("eventdata 0x9002 0102030405");
    struct Expected {
        uint64_t id;
        size_t payload;
    };
    for (const Expected& e : {Expected{0x9001, 16}, Expected{0x9002, 21}}) {
        // Asked only for its size, the waiting message stays for the read that follows.
        size_t waiting = 0;
        ASSERT_EQ(EventGetData(ev, nullptr, &waiting, 5000), GC_ERR_SUCCESS);
        EXPECT_GE(waiting, 8 + e.payload);
        uint8_t message[576] = {};
        size = sizeof message;
        ASSERT_EQ(EventGetData(ev, message, &size, 5000), GC_ERR_SUCCESS);
        EXPECT_EQ(size, waiting);
        EXPECT_EQ(message[0], 0x42);
        uint64_t numId = 0;
        size_t n = sizeof numId;
        ASSERT_EQ(EventGetDataInfo(ev, message, size, EVENT_DATA_NUMID, &type, &numId, &n),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(numId, e.id);
        uint8_t value[576] = {};
        n = sizeof value;
        ASSERT_EQ(EventGetDataInfo(ev, message, size, EVENT_DATA_VALUE, &type, value, &n),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(n, size - 8);
        EXPECT_GE(n, e.payload);
    }
    size = 576;
    uint8_t none[576];
    EXPECT_EQ(EventGetData(ev, none, &size, 100), GC_ERR_TIMEOUT);

    ASSERT_EQ(GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(CameraRegister(port, kMcp), 0u);
    EXPECT_EQ(GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_NOT_INITIALIZED);
}

// When the event cannot be set up after the message channel was opened, the channel is closed
// again and the listener's resources are free for the next registration.
TEST_F(GevEvents, FailedEventSetUpClosesTheMessageChannel) {
    DEV_HANDLE dev = OpenCamera();
    ASSERT_NE(dev, nullptr);
    const PORT_HANDLE port = RemotePort(dev);
    auto& registry = rg::gentl::CHandleRegistry::Instance();
    const int64_t counter = registry.CounterForTesting();
    rg::gentl::CHandleRegistry::SetCounterForTesting(INT64_MAX / 16 + 1);  // no handle left
    EVENT_HANDLE ev = nullptr;
    EXPECT_NE(GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &ev), GC_ERR_SUCCESS);
    EXPECT_NE(GCRegisterEvent(dev, EVENT_MODULE, &ev), GC_ERR_SUCCESS);
    rg::gentl::CHandleRegistry::SetCounterForTesting(counter);
    EXPECT_EQ(CameraRegister(port, kMcp), 0u);
    ASSERT_EQ(GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &ev), GC_ERR_SUCCESS);
    EXPECT_NE(CameraRegister(port, kMcp), 0u);
    ASSERT_EQ(GCRegisterEvent(dev, EVENT_MODULE, &ev), GC_ERR_SUCCESS);
}

// The camera goes away while open (cable pulled, or the process gone): with EventNotification
// On (or Once, which then turns itself Off) for DeviceLost the module event 1234 arrives once,
// within the heartbeat time-out and a second; with Off it does not. Waiting consumers are
// released when the device closes, and closing does not wait on the lost camera.
TEST_F(GevEvents, LostCameraIsReportedOnceAndNothingHangs) {
    struct Case {
        const char* how;
        uint32_t notification;  // 0 Off, 1 On, 2 Once
    };
    for (const Case& c : {Case{"pull", 1}, Case{"vanish", 2}, Case{"pull", 0}}) {
        SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.notification));
        DEV_HANDLE dev = OpenCamera();
        ASSERT_NE(dev, nullptr);
        const uint32_t heartbeatMs = CameraRegister(RemotePort(dev), kHeartbeatTimeout);
        ASSERT_EQ(WriteModuleRegister(dev, 0x09A0, 0), GC_ERR_SUCCESS);  // EventSelector DeviceLost
        ASSERT_EQ(WriteModuleRegister(dev, 0x09A4, c.notification), GC_ERR_SUCCESS);
        EVENT_HANDLE lost = nullptr, remote = nullptr;
        ASSERT_EQ(GCRegisterEvent(dev, EVENT_MODULE, &lost), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &remote), GC_ERR_SUCCESS);
        auto waiter = std::async(std::launch::async, [remote] {
            uint8_t message[576];
            size_t size = sizeof message;
            return EventGetData(remote, message, &size, GENTL_INFINITE);
        });

        m_cameras[0]->Command(c.how);
        uint8_t record[16] = {};
        size_t size = sizeof record;
        if (c.notification == 0) {
            EXPECT_EQ(EventGetData(lost, record, &size, heartbeatMs + 1000), GC_ERR_TIMEOUT);
            ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
            ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
            m_cameras.clear();
            continue;
        }
        ASSERT_EQ(EventGetData(lost, record, &size, heartbeatMs + 1000), GC_ERR_SUCCESS);
        INFO_DATATYPE type = 0;
        int32_t id = 0;
        size_t n = sizeof id;
        ASSERT_EQ(EventGetDataInfo(lost, record, size, EVENT_DATA_ID, &type, &id, &n),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(id, 1234);
        uint32_t value = 0;
        n = sizeof value;
        ASSERT_EQ(EventGetDataInfo(lost, record, size, EVENT_DATA_VALUE, &type, &value, &n),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(value, 1u);
        size = sizeof record;
        EXPECT_EQ(EventGetData(lost, record, &size, 500), GC_ERR_TIMEOUT);
        EXPECT_EQ(ModuleRegister<uint32_t>(dev, 0x09A4), c.notification == 2 ? 0u : 1u);

        const auto before = Clock::now();
        ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
        EXPECT_LT(Clock::now() - before, 1s);
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        EXPECT_NE(waiter.get(), GC_ERR_SUCCESS);
        m_cameras.clear();
    }
}

}  // namespace
