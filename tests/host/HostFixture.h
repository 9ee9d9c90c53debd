#pragma once
// The producer as rangegate.cti makes it (the host layer installed by the library's entry
// call), driven through the exported functions from the rig's host namespace, with simulated
// cameras in the camera namespaces.

#include "CamsimRig.h"
#include "GenTL.h"
#include "GevCamera.h"
#include "host/HostLayer.h"
#include "NetnsRig.h"
#include "gentl/modules/ProducerSeams.h"
#include "camsim_scene.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace hosttest {

inline constexpr const char* kInterfaceId = "Norvex vireo GenTL Interface Module";
inline constexpr uint64_t kAcquisitionStart = 0x01000100;
inline constexpr uint64_t kAcquisitionStop = 0x01000108;
inline constexpr uint32_t kBufferErrorCode = 1001;  // the buffer's error code info

#if defined(__SANITIZE_THREAD__)
inline constexpr const char* kFrameRate = "10";
#else
inline constexpr const char* kFrameRate = "30";
#endif

// One delivered buffer with the infos the tests check.
struct Frame {
    BUFFER_HANDLE handle = nullptr;
    const uint8_t* data = nullptr;
    bool incomplete = true;
    uint64_t frameId = 0, timestamp = 0;
    size_t sizeFilled = 0, payloadType = 0, size = 0;
    uint32_t numParts = 0;
    uint32_t errorCode = 0;
    GC_ERROR sizeFilledResult = GC_ERR_ERROR;
};

struct PartInfo {
    const uint8_t* base = nullptr;
    size_t size = 0, width = 0, height = 0;
    uint64_t format = 0;
    size_t type = 0;
};

class HostFixture : public ::testing::Test {
protected:
    void StartRig(const std::string& subnet, int cameras) {
        signal(SIGPIPE, SIG_IGN);
        m_rig = std::make_unique<grabbertest::CamsimRig>("rg16", subnet, cameras);
        ASSERT_TRUE(m_rig->Ok()) << "netns rig could not be created";
        m_inHost = std::make_unique<rgtest::NetnsEnter>(m_rig->Host());
        ASSERT_TRUE(m_inHost->Ok());
        rg::host::InstallHostLayer();
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(m_tl, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(m_tl, kInterfaceId, &m_if), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        if (m_tl != nullptr) GCCloseLib();
        m_tl = nullptr;
        rg::gentl::InstallSystemModuleFactory({});
        rg::gentl::InstallNodeMapUrlSource({});
        m_cameras.clear();
        m_inHost.reset();
        m_rig.reset();
    }

    gevtest::GevCamera& StartCamera(int k, std::vector<std::string> args) {
        args.insert(args.begin(), {"--frame-rate", kFrameRate});
        m_cameras.push_back(std::make_unique<gevtest::GevCamera>(m_rig->Camera(k), args));
        return *m_cameras.back();
    }

    std::vector<std::string> DeviceIds() {
        std::vector<std::string> ids;
        uint32_t n = 0;
        EXPECT_EQ(IFGetNumDevices(m_if, &n), GC_ERR_SUCCESS);
        for (uint32_t i = 0; i < n; ++i) {
            char id[256];
            size_t size = sizeof id;
            EXPECT_EQ(IFGetDeviceID(m_if, i, id, &size), GC_ERR_SUCCESS);
            ids.emplace_back(id);
        }
        return ids;
    }
    std::vector<std::string> DiscoverUntil(size_t count, int tries = 40) {
        std::vector<std::string> ids;
        for (int i = 0; i < tries; ++i) {
            EXPECT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
            ids = DeviceIds();
            if (ids.size() >= count) break;
        }
        return ids;
    }

    // Opens the one listed camera and its stream; the scene follows the camera's options.
    void OpenStream(uint32_t width = 640, uint32_t height = 480) {
        const auto ids = DiscoverUntil(1);
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_EQ(IFOpenDevice(m_if, ids[0].c_str(), DEVICE_ACCESS_CONTROL, &m_dev),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(DevGetPort(m_dev, &m_port), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_ds, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
        camsim_scene_default(&m_scene);
        m_scene.width = width;
        m_scene.height = height;
        m_scene.cx = width / 2.0f;
        m_scene.cy = height / 2.0f;
    }
    size_t PayloadSize() {
        size_t v = 0, size = sizeof v;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(DSGetInfo(m_ds, STREAM_INFO_PAYLOAD_SIZE, &type, &v, &size), GC_ERR_SUCCESS);
        return v;
    }
    BUFFER_HANDLE AnnounceAndQueue(size_t size) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(DSAllocAndAnnounceBuffer(m_ds, size, nullptr, &h), GC_ERR_SUCCESS);
        EXPECT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
        return h;
    }
    GC_ERROR WriteCameraLe(uint64_t address, uint32_t value) {
        size_t size = 4;
        return GCWritePort(m_port, address, &value, &size);
    }
    void Start() {
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(WriteCameraLe(kAcquisitionStart, 1), GC_ERR_SUCCESS);
    }

    template <class T>
    GC_ERROR Info(BUFFER_HANDLE h, int32_t cmd, T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        return DSGetBufferInfo(m_ds, h, static_cast<BUFFER_INFO_CMD>(cmd), &type, &value, &size);
    }
    template <class T>
    void Part(BUFFER_HANDLE h, uint32_t index, BUFFER_PART_INFO_CMD cmd, T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetBufferPartInfo(m_ds, h, index, cmd, &type, &value, &size), GC_ERR_SUCCESS)
            << "part " << index << " info " << cmd;
    }
    PartInfo PartOf(const Frame& f, uint32_t index) {
        PartInfo p;
        void* base = nullptr;
        Part(f.handle, index, BUFFER_PART_INFO_BASE, base);
        p.base = static_cast<const uint8_t*>(base);
        Part(f.handle, index, BUFFER_PART_INFO_DATA_SIZE, p.size);
        Part(f.handle, index, BUFFER_PART_INFO_DATA_TYPE, p.type);
        Part(f.handle, index, BUFFER_PART_INFO_DATA_FORMAT, p.format);
        Part(f.handle, index, BUFFER_PART_INFO_WIDTH, p.width);
        Part(f.handle, index, BUFFER_PART_INFO_HEIGHT, p.height);
        return p;
    }

    bool Next(Frame& f, uint64_t timeoutMs = 20000) {
        f = Frame{};
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR rc = EventGetData(m_event, &data, &size, timeoutMs);
        if (rc != GC_ERR_SUCCESS) return false;
        f.handle = data.BufferHandle;
        void* base = nullptr;
        Info(f.handle, BUFFER_INFO_BASE, base);
        f.data = static_cast<const uint8_t*>(base);
        bool8_t incomplete = 1;
        Info(f.handle, BUFFER_INFO_IS_INCOMPLETE, incomplete);
        f.incomplete = incomplete != 0;
        Info(f.handle, BUFFER_INFO_FRAMEID, f.frameId);
        Info(f.handle, BUFFER_INFO_TIMESTAMP, f.timestamp);
        f.sizeFilledResult = Info(f.handle, BUFFER_INFO_SIZE_FILLED, f.sizeFilled);
        Info(f.handle, BUFFER_INFO_PAYLOADTYPE, f.payloadType);
        Info(f.handle, BUFFER_INFO_SIZE, f.size);
        Info(f.handle, kBufferErrorCode, f.errorCode);
        // Only a multi-part delivery has parts; the count stays 0 otherwise.
        (void)DSGetNumBufferParts(m_ds, f.handle, &f.numParts);
        return true;
    }
    void Requeue(const Frame& f) { EXPECT_EQ(DSQueueBuffer(m_ds, f.handle), GC_ERR_SUCCESS); }

    std::unique_ptr<grabbertest::CamsimRig> m_rig;
    std::unique_ptr<rgtest::NetnsEnter> m_inHost;
    std::vector<std::unique_ptr<gevtest::GevCamera>> m_cameras;
    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_if = nullptr;
    DEV_HANDLE m_dev = nullptr;
    PORT_HANDLE m_port = nullptr;
    DS_HANDLE m_ds = nullptr;
    EVENT_HANDLE m_event = nullptr;
    camsim_scene m_scene{};
};

}  // namespace hosttest
