// Interface and device modules through the IF* and Dev* exports and their ports.

#include "gentl/core/CHandleRegistry.h"
#include "tests/gentl/modules/ProducerFixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace {

// Interface registers.
constexpr uint64_t kUpdateDeviceList = 0x280, kDeviceSelector = 0x484, kDeviceSelectorMax = 0x290,
                   kDeviceID = 0x380, kDeviceVendor = 0x488, kDeviceSerial = 0x550,
                   kDeviceAccessStatus = 0x54C;
// Device registers.
constexpr uint64_t kStreamSelector = 0x0, kStreamSelectorMax = 0x4, kStreamID = 0x8,
                   kEventSelector = 0x9A0, kEventNotification = 0x9A4;

// What the list accessors of a module throw for an index past the list.
const auto kPastTheList =
    ::testing::ThrowsMessage<std::out_of_range>(::testing::StrEq("invalid vector<T> subscript"));

using IfTest = ProducerFixture;

TEST_F(IfTest, DeviceListFollowsDiscoveryKeepingOpenDevicesAndReportingChanges) {
    uint32_t n = 0;
    EXPECT_EQ(IFGetNumDevices(m_if, &n), GC_ERR_NOT_AVAILABLE);  // never updated yet

    struct Step {
        std::vector<std::string> found;
        std::vector<std::string> listed;
        bool changed;
    };
    // B is opened after the first update; it vanishes from the network in step 2 and stays
    // listed until it is closed (after step 3).
    const std::vector<Step> steps = {
        {{"A", "B"}, {"A", "B"}, true},
        {{"A", "C"}, {"A", "B", "C"}, true},   // B vanished but is open: kept
        {{"A", "C"}, {"A", "B", "C"}, false},  // nothing new, B still open
        {{"A", "C"}, {"A", "C"}, true},        // B closed meanwhile: dropped now
        {{}, {}, true},
        {{}, {}, false},
    };
    for (const auto& s : steps)
        Script({s.found});
    DEV_HANDLE b = nullptr;
    for (size_t i = 0; i < steps.size(); ++i) {
        bool8_t changed = 2;
        ASSERT_EQ(IFUpdateDeviceList(m_if, &changed, 100), GC_ERR_SUCCESS);
        EXPECT_EQ(DeviceIds(), steps[i].listed) << "step " << i;
        EXPECT_EQ(changed, steps[i].changed ? 1 : 0) << "step " << i;
        if (i == 0) {
            ASSERT_EQ(IFOpenDevice(m_if, "B", DEVICE_ACCESS_CONTROL, &b), GC_ERR_SUCCESS);
        }
        if (i == 2) {
            ASSERT_EQ(DevClose(b), GC_ERR_SUCCESS);
        }
    }
    // IFUpdateDeviceList also accepts a null changed pointer.
    EXPECT_EQ(IFUpdateDeviceList(m_if, nullptr, 0), GC_ERR_SUCCESS);
}

TEST_F(IfTest, FirstInfoQueryOrOpenRunsAnImplicitDiscovery) {
    Script({{"CAM1"}});
    char id[64];
    size_t size = sizeof id;
    EXPECT_EQ(IFGetDeviceID(m_if, 0, id, &size), GC_ERR_INVALID_INDEX);  // no implicit update
    INFO_DATATYPE type = 0;
    size = sizeof id;
    EXPECT_EQ(IFGetDeviceInfo(m_if, "CAM1", DEVICE_INFO_VENDOR, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Vendor");
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    size = sizeof id;
    EXPECT_EQ(IFGetDeviceInfo(m_if, "cam1", DEVICE_INFO_VENDOR, &type, id, &size),
              GC_ERR_INVALID_ID);
}

TEST_F(IfTest, OpenAndCloseDevicesByID) {
    Script({{"CAM1", "CAM2"}});
    DEV_HANDLE d = nullptr, again = nullptr;
    ASSERT_EQ(IFOpenDevice(m_if, "CAM2", DEVICE_ACCESS_EXCLUSIVE, &d), GC_ERR_SUCCESS);
    EXPECT_EQ(IFOpenDevice(m_if, "CAM2", DEVICE_ACCESS_EXCLUSIVE, &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(IFOpenDevice(m_if, "NOPE", DEVICE_ACCESS_EXCLUSIVE, &again), GC_ERR_INVALID_ID);
    EXPECT_EQ(IFOpenDevice(m_if, "CAM1", 5, &again), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFOpenDevice(m_if, "CAM1", 999, &again), GC_ERR_INVALID_PARAMETER);
    IF_HANDLE parent = nullptr;
    EXPECT_EQ(DevGetParentIF(d, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, m_if);
    char id[64];
    INFO_DATATYPE type = 0;
    size_t size = sizeof id;
    EXPECT_EQ(DevGetInfo(d, DEVICE_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "CAM2");
    EXPECT_EQ(DevClose(d), GC_ERR_SUCCESS);
    EXPECT_EQ(DevClose(d), GC_ERR_INVALID_HANDLE);  // the handle left the registry

    auto iface = std::dynamic_pointer_cast<rg::gentl::CDefaultInterface>(
        rg::gentl::CHandleRegistry::Instance().FindModule(m_if));
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->GetDeviceInfoAt(1)->GetID(), std::string("CAM2"));
    EXPECT_THAT([&] { iface->GetDeviceInfoAt(2); }, kPastTheList);
    EXPECT_THAT([&] { iface->SetDeviceModuleAt(2, nullptr); }, kPastTheList);
}

// Access status of an open device, by its open flags; a closed device answers its record's.
TEST_F(IfTest, AccessStatusFollowsTheOpenFlags) {
    struct Case {
        DEVICE_ACCESS_FLAGS flags;
        int32_t status;
    };
    const Case cases[] = {
        {DEVICE_ACCESS_UNKNOWN, DEVICE_ACCESS_STATUS_UNKNOWN},
        {DEVICE_ACCESS_NONE, DEVICE_ACCESS_STATUS_NOACCESS},
        {DEVICE_ACCESS_READONLY, DEVICE_ACCESS_STATUS_READONLY},
        {DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_STATUS_READWRITE},
        {DEVICE_ACCESS_EXCLUSIVE, DEVICE_ACCESS_STATUS_READWRITE},
        {1000, DEVICE_ACCESS_STATUS_UNKNOWN},
    };
    Script({{"CAM1"}});
    for (const auto& c : cases) {
        DEV_HANDLE d = nullptr;
        ASSERT_EQ(IFOpenDevice(m_if, "CAM1", c.flags, &d), GC_ERR_SUCCESS) << c.flags;
        int32_t status = -1;
        INFO_DATATYPE type = 0;
        size_t size = sizeof status;
        EXPECT_EQ(DevGetInfo(d, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(status, c.status) << "flags " << c.flags;
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        // The interface's DeviceAccessStatus shows the selected (first) device once opened.
        EXPECT_EQ(ReadU32(m_if, kDeviceAccessStatus), static_cast<uint32_t>(c.status));
        auto module = fake::DeviceOf(d);
        ASSERT_EQ(DevClose(d), GC_ERR_SUCCESS);
        EXPECT_EQ(module->GetAccessStatus(), 0u);  // a closed module has no access
        // Nor does the interface show the closed device as open (0: selected, not open).
        EXPECT_EQ(ReadU32(m_if, kDeviceAccessStatus), 0u) << "flags " << c.flags;
    }
    int32_t status = -1;
    INFO_DATATYPE type = 0;
    size_t size = sizeof status;
    EXPECT_EQ(IFGetDeviceInfo(m_if, "CAM1", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);  // the discovery record's answer
}

TEST_F(IfTest, DeviceSelectorShowsOneListedDevice) {
    Script({{"CAM1", "CAM2"}, {"CAM1", "CAM2"}, {"CAM1"}, {}});
    ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(m_if, kDeviceSelectorMax), 1u);
    ASSERT_EQ(WriteU32(m_if, kDeviceSelector, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(m_if, kDeviceID, 256), "CAM2");
    EXPECT_EQ(ReadText(m_if, kDeviceVendor, 64), "Vendor");
    EXPECT_EQ(ReadText(m_if, kDeviceSerial, 64), "SN-CAM2");
    EXPECT_EQ(ReadU32(m_if, kDeviceAccessStatus), 0u);  // not open

    ASSERT_EQ(WriteU32(m_if, kDeviceSelector, 7), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(m_if, kDeviceSelector), 7u);
    EXPECT_EQ(ReadText(m_if, kDeviceID, 256), "No Device selected");
    ASSERT_EQ(WriteU32(m_if, kUpdateDeviceList, 1), GC_ERR_SUCCESS);  // clamps the selector
    EXPECT_EQ(ReadU32(m_if, kDeviceSelector), 1u);
    EXPECT_EQ(ReadText(m_if, kDeviceID, 256), "CAM2");

    // The selected device vanishes: the selector and its texts follow the list.
    ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(m_if, kDeviceSelector), 0u);
    EXPECT_EQ(ReadText(m_if, kDeviceID, 256), "CAM1");
    ASSERT_EQ(WriteU32(m_if, kDeviceSelector, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 0), GC_ERR_SUCCESS);  // now empty
    EXPECT_EQ(ReadU32(m_if, kDeviceSelector), 0u);
    EXPECT_EQ(ReadU32(m_if, kDeviceSelectorMax), 0u);
    EXPECT_EQ(ReadText(m_if, kDeviceID, 256), "No Device selected");

    GC_ERROR rc = 0;
    EXPECT_EQ(WriteU32(m_if, kDeviceSelectorMax, 0), GC_ERR_ACCESS_DENIED);
    ReadU32(m_if, kUpdateDeviceList, &rc);
    EXPECT_EQ(rc, GC_ERR_ACCESS_DENIED);  // write-only command
}

TEST_F(IfTest, CloseDeviceCodes) {
    Script({{"CAM1"}});
    ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 0), GC_ERR_SUCCESS);
    DEV_HANDLE d = nullptr;
    ASSERT_EQ(IFOpenDevice(m_if, "CAM1", DEVICE_ACCESS_CONTROL, &d), GC_ERR_SUCCESS);
    ASSERT_EQ(IFClose(m_if), GC_ERR_SUCCESS);  // closes its open devices too
    EXPECT_EQ(DevClose(d), GC_ERR_INVALID_HANDLE);
    uint32_t n = 0;
    EXPECT_EQ(DevGetNumDataStreams(d, &n), GC_ERR_INVALID_HANDLE);
}

using DeviceTest = StreamFixture;

TEST_F(DeviceTest, StreamListAndSelector) {
    uint32_t n = 0;
    ASSERT_EQ(DevGetNumDataStreams(m_dev, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 1u);
    char id[32];
    size_t size = 0;
    EXPECT_EQ(DevGetDataStreamID(m_dev, 0, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    size = 7;
    EXPECT_EQ(DevGetDataStreamID(m_dev, 0, id, &size), GC_ERR_BUFFER_TOO_SMALL);
    size = sizeof id;
    EXPECT_EQ(DevGetDataStreamID(m_dev, 1, id, &size), GC_ERR_INVALID_INDEX);

    DS_HANDLE other = nullptr;
    EXPECT_EQ(DevOpenDataStream(m_dev, "Stream0", &other), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(DevOpenDataStream(m_dev, "Stream9", &other), GC_ERR_INVALID_PARAMETER);
    EXPECT_THAT([&] { fake::DeviceOf(m_dev)->GetStreamInfoAt(1); }, kPastTheList);

    EXPECT_EQ(ReadText(m_dev, kStreamID, 256), "No Stream selected");
    ASSERT_EQ(WriteU32(m_dev, kStreamSelector, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(m_dev, kStreamID, 256), "Stream0");
    ASSERT_EQ(WriteU32(m_dev, kStreamSelector, 5), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(m_dev, kStreamSelector), 5u);
    EXPECT_EQ(ReadText(m_dev, kStreamID, 256), "No Stream selected");
    // The highest selector value is read-only for the consumer.
    EXPECT_EQ(ReadU32(m_dev, kStreamSelectorMax), 0u);
    EXPECT_EQ(WriteU32(m_dev, kStreamSelectorMax, 3), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(ReadU32(m_dev, kStreamSelectorMax), 0u);
    // A device without events of its own.
    EVENT_HANDLE ev = nullptr;
    EXPECT_EQ(GCRegisterEvent(m_dev, EVENT_MODULE, &ev), GC_ERR_NOT_IMPLEMENTED);

    ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
    EXPECT_EQ(DSClose(m_ds), GC_ERR_INVALID_HANDLE);
}

TEST_F(DeviceTest, DeviceLostNotificationOnceReportsExactlyOneLoss) {
    auto device = fake::DeviceOf(m_dev);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->CheckEventNotification(0));                    // Off
    ASSERT_EQ(WriteU32(m_dev, kEventNotification, 1), GC_ERR_SUCCESS);  // On
    EXPECT_TRUE(device->CheckEventNotification(0));
    EXPECT_TRUE(device->CheckEventNotification(0));
    EXPECT_FALSE(device->CheckEventNotification(1));

    // Once, with many threads seeing the loss at the same moment: one report, then Off.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(WriteU32(m_dev, kEventNotification, 2), GC_ERR_SUCCESS);
        std::atomic<int> reports{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] { reports += device->CheckEventNotification(0) ? 1 : 0; });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(reports.load(), 1);
        EXPECT_EQ(ReadU32(m_dev, kEventNotification), 0u);
    }
    // Another selected event stores the value but switches nothing.
    ASSERT_EQ(WriteU32(m_dev, kEventSelector, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteU32(m_dev, kEventNotification, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(m_dev, kEventNotification), 1u);
    EXPECT_FALSE(device->CheckEventNotification(0));
}

}  // namespace
