/*
 * Runs a simulated camera's frames through the producer and checks every delivered point and
 * intensity value against the scene computed here. A test starts the rig, then a camera, then
 * calls OpenStream, announces and queues buffers and calls Start; after that it loops over Next,
 * ExpectSceneFrame and Requeue. The handles OpenStream fills are shared by the other helpers, so
 * those need it to have succeeded. The scene member describes what the camera sends and must be
 * kept in step with the camera's image size, or correct frames fail the comparison.
 */
#pragma once
// The producer as rangegate.cti makes it (the host layer installed by the library's entry
// call), driven through the exported functions from the rig's host namespace, with simulated
// cameras in the camera namespaces.

#include "GenTL.h"
#include "GevCamera.h"
#include "RigFixture.h"
#include "host/HostLayer.h"
#include "gentl/modules/ProducerSeams.h"
#include "camsim_scene.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {

inline constexpr const char* kInterfaceId = "Norvex vireo GenTL Interface Module";
inline constexpr uint64_t kAcquisitionStart = 0x01000100;
inline constexpr uint64_t kAcquisitionStop = 0x01000108;
// GenTL leaves info ids from 1000 up to the producer, so this one has no enumerator; Info
// therefore takes a plain int32_t and casts it.
inline constexpr uint32_t kBufferErrorCode = 1001;  // the buffer's error code info

#if defined(__SANITIZE_THREAD__)
// Lower under ThreadSanitizer, which slows the code several times over. FrameTimeNs parses the
// same text, so it has to stay a whole number above 0.
inline constexpr const char* kFrameRate = "10";
#else
inline constexpr const char* kFrameRate = "30";
#endif

// One delivered buffer with the infos the tests check.
struct Frame {
    BUFFER_HANDLE handle = nullptr;
    const uint8_t* data = nullptr;
    // Starts pessimistic, like sizeFilledResult below: an info that could not be read must not
    // look like a good frame.
    bool incomplete = true;
    uint64_t frameId = 0, timestamp = 0;
    size_t sizeFilled = 0, payloadType = 0, size = 0;
    uint32_t numParts = 0;
    uint32_t errorCode = 0;
    GC_ERROR sizeFilledResult = GC_ERR_ERROR;
};

// A part as the producer describes it; base points into the delivered buffer and is no copy.
struct PartInfo {
    const uint8_t* base = nullptr;
    size_t size = 0, width = 0, height = 0;
    uint64_t format = 0;
    size_t type = 0;
};

class HostFixture : public gevtest::RigFixture {
protected:
    void StartRig(const std::string& subnet, int cameras) {
        StartRigWith(
            "rg16", subnet, cameras, [] { rg::host::InstallHostLayer(); }, kInterfaceId);
    }
    void TearDown() override {
        RigFixture::TearDown();
        rg::gentl::InstallNodeMapUrlSource({});
    }

    gevtest::GevCamera& StartCamera(int k, std::vector<std::string> args) {
        args.insert(args.begin(), {"--frame-rate", kFrameRate});
        return StartCameraWith(k, std::move(args));
    }

    // With the defaults this makes up to 40 updates of 300 ms, about 12 s. When the cameras do not
    // show up, the last, shorter list is returned, so the caller checks the size.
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
    void OpenStream(uint32_t width = 640, uint32_t height = 480,
                    DEVICE_ACCESS_FLAGS access = DEVICE_ACCESS_CONTROL) {
        // A failed ASSERT leaves only this function, not the test. Callers check HasFatalFailure
        // afterwards, since the handles not reached yet are still null.
        const auto ids = DiscoverUntil(1);
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_EQ(IFOpenDevice(m_if, ids[0].c_str(), access, &m_dev), GC_ERR_SUCCESS);
        ASSERT_EQ(DevGetPort(m_dev, &m_port), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_ds, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
        // Width and height have to repeat the camera's own options. The optical centre follows the
        // size, as 640 x 480 gives 320 and 240; the focal lengths stay at the scene's defaults.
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
    // The value goes out as it lies in memory, little-endian on this host. The bootstrap registers
    // that CameraTime uses are big-endian and need htonl and ntohl instead.
    GC_ERROR WriteCameraLe(uint64_t address, uint32_t value) {
        size_t size = 4;
        return GCWritePort(m_port, address, &value, &size);
    }
    void Start() {
        // The stream starts before the camera is told to send, so the first frames already find a
        // receiver.
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(WriteCameraLe(kAcquisitionStart, 1), GC_ERR_SUCCESS);
    }

    // The size passed is that of T, so T must be as wide as the info: bool8_t for a flag, size_t
    // for a size. The result is returned and not checked, which lets a test look at a refusal too.
    template <class T>
    GC_ERROR Info(BUFFER_HANDLE h, int32_t cmd, T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        return DSGetBufferInfo(m_ds, h, static_cast<BUFFER_INFO_CMD>(cmd), &type, &value, &size);
    }
    // Unlike Info, a refused query fails the test here, as the parts asked for are expected to
    // exist.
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

    // Answers false on a time-out or any other error, with the frame reset. On true the buffer is
    // out of the stream's queues until Requeue; a test that keeps them all gets no further frames.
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
        // Set to 1 first, so a query that fails leaves the frame marked incomplete.
        bool8_t incomplete = 1;
        Info(f.handle, BUFFER_INFO_IS_INCOMPLETE, incomplete);
        f.incomplete = incomplete != 0;
        Info(f.handle, BUFFER_INFO_FRAMEID, f.frameId);
        Info(f.handle, BUFFER_INFO_TIMESTAMP, f.timestamp);
        // The result is kept because a size of 0 alone could not tell an empty buffer from a
        // refused query.
        f.sizeFilledResult = Info(f.handle, BUFFER_INFO_SIZE_FILLED, f.sizeFilled);
        Info(f.handle, BUFFER_INFO_PAYLOADTYPE, f.payloadType);
        Info(f.handle, BUFFER_INFO_SIZE, f.size);
        Info(f.handle, kBufferErrorCode, f.errorCode);
        // Only a multi-part delivery has parts; the count stays 0 otherwise.
        (void)DSGetNumBufferParts(m_ds, f.handle, &f.numParts);
        return true;
    }
    // The stream may write the next frame into the buffer from here on, so compare the data before
    // this call.
    void Requeue(const Frame& f) { EXPECT_EQ(DSQueueBuffer(m_ds, f.handle), GC_ERR_SUCCESS); }

    // The camera's clock now (its timestamp latched and read), on the scale of the frames'
    // timestamps; 0 when it cannot be read.
    uint64_t CameraTime() {
        // Latching freezes the clock's two halves together; without it the low half could roll
        // over between the two reads and the joined time would be wrong.
        uint32_t latch = htonl(2);
        size_t size = sizeof latch;
        if (GCWritePort(m_port, 0x0944, &latch, &size) != GC_ERR_SUCCESS) return 0;
        uint32_t high = 0, low = 0;
        size = sizeof high;
        if (GCReadPort(m_port, 0x0948, &high, &size) != GC_ERR_SUCCESS) return 0;
        size = sizeof low;
        if (GCReadPort(m_port, 0x094C, &low, &size) != GC_ERR_SUCCESS) return 0;
        return uint64_t{ntohl(high)} << 32 | ntohl(low);
    }
    // One of the stream's 64-bit registers (statistics from 0xA00 on).
    uint64_t StreamRegister(uint64_t address) {
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(m_ds, address, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    uint64_t Underruns() {
        uint64_t value = 0;
        size_t size = sizeof value;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(DSGetInfo(m_ds, STREAM_INFO_NUM_UNDERRUN, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    // Waits until `done` answers true, up to a minute: long enough for any busy machine.
    template <class F>
    static bool WaitFor(F done) {
        // The condition is tested before the deadline, so one that comes true during the last
        // sleep still counts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Nanoseconds between two frames of the camera at the tests' rate (camsim ticks at 1 GHz).
    static uint64_t FrameTimeNs() { return 1000000000ull / std::stoull(kFrameRate); }

    // Packets of one frame of the scene, leader and trailer included, at most: counted with the
    // smallest payload a packet may carry, which can only overstate them.
    uint64_t PacketsPerFrameAtMost() {
        uint32_t scps = 0;
        size_t size = sizeof scps;
        EXPECT_EQ(GCReadPort(m_port, 0x0D04, &scps, &size), GC_ERR_SUCCESS);
        // The packet size in the low 16 bits includes 28 bytes of IPv4 and UDP headers, and 20
        // more are taken off for the stream protocol's header. A packet size of 1500 leaves 1452
        // bytes, so a 640 x 480 frame of 1228800 bytes takes 847 packets rounded up, 849 with
        // leader and trailer.
        const uint64_t perPacket = (ntohl(scps) & 0xFFFF) - 28 - 20;
        return (camsim_frame_size(&m_scene) + perPacket - 1) / perPacket + 2;
    }

    // The points of one range half by the scalar definition: z = (r * 10000) / 65535 in single
    // precision, x and y from the per-pixel ray factors ((j - cx) * (1 / fx)).
    std::vector<uint32_t> ExpectedPoints(const uint8_t* rangeHalf) const {
        const uint32_t w = m_scene.width, h = m_scene.height;
        std::vector<uint32_t> out(size_t{w} * h * 3);
        // Reciprocals are taken once and multiplied later. Dividing by the focal length at each
        // pixel could round differently, and the comparison is bit for bit.
        const float rx = 1.0f / m_scene.fx, ry = 1.0f / m_scene.fy;
        for (uint32_t i = 0; i < h; ++i) {
            for (uint32_t j = 0; j < w; ++j) {
                const size_t k = size_t{i} * w + j;
                // Range values are little-endian: the bytes 0x34, 0x12 give 0x1234.
                const uint16_t r =
                    static_cast<uint16_t>(rangeHalf[2 * k] | rangeHalf[2 * k + 1] << 8);
                uint32_t* p = &out[3 * k];
                // Range 0 means no point, and all three coordinates become this quiet NaN pattern.
                // The points are kept as bits because a NaN never compares equal as a float.
                if (r == 0) {
                    p[0] = p[1] = p[2] = 0x7FC00000u;
                    continue;
                }
                // Multiply first, then divide, each step rounded to float; another order could
                // change the last bit. The largest range, 65535, gives z = 10000.
                const float product = static_cast<float>(r) * 10000.0f;
                const float z = product / 65535.0f;
                const float fxr = (static_cast<float>(j) - m_scene.cx) * rx;
                const float fyr = (static_cast<float>(i) - m_scene.cy) * ry;
                p[0] = std::bit_cast<uint32_t>(z * fxr);
                p[1] = std::bit_cast<uint32_t>(z * fyr);
                p[2] = std::bit_cast<uint32_t>(z);
            }
        }
        return out;
    }

    // The frame holds camsim's scene for its block id, as points and intensity.
    void ExpectSceneFrame(const Frame& f) {
        // Each pixel takes 14 bytes as delivered, 12 for x, y and z as floats and 2 for intensity,
        // so 640 x 480 fills 4300800 bytes. The camera sends 4 per pixel, range and intensity at 2
        // each.
        const size_t pixels = size_t{m_scene.width} * m_scene.height;
        ASSERT_FALSE(f.incomplete);
        EXPECT_EQ(f.sizeFilled, pixels * 14);
        EXPECT_EQ(f.payloadType, size_t{PAYLOAD_TYPE_MULTI_PART});
        EXPECT_NE(f.timestamp, 0u);
        // Asserted, not just expected, because parts 0 and 1 are queried next.
        ASSERT_EQ(f.numParts, 2u);
        const PartInfo points = PartOf(f, 0), intensity = PartOf(f, 1);
        EXPECT_EQ(points.base, f.data);
        EXPECT_EQ(points.size, pixels * 12);
        EXPECT_EQ(points.type, size_t{PART_DATATYPE_3D_IMAGE});
        EXPECT_EQ(points.format, 0x026000C0u);
        EXPECT_EQ(points.width, m_scene.width);
        EXPECT_EQ(points.height, m_scene.height);
        // The intensity follows the points without a gap.
        EXPECT_EQ(intensity.base, f.data + pixels * 12);
        EXPECT_EQ(intensity.size, pixels * 2);
        EXPECT_EQ(intensity.type, size_t{PART_DATATYPE_2D_IMAGE});
        EXPECT_EQ(intensity.format, 0x01100007u);
        EXPECT_EQ(intensity.width, m_scene.width);
        EXPECT_EQ(intensity.height, m_scene.height);

        std::vector<uint8_t> raw(camsim_frame_size(&m_scene));
        // The frame's own id picks the scene, so good data delivered under a wrong id is caught as
        // well.
        camsim_fill_frame(&m_scene, f.frameId, raw.data());
        const std::vector<uint32_t> expected = ExpectedPoints(raw.data());
        EXPECT_EQ(std::memcmp(f.data, expected.data(), pixels * 12), 0)
            << "points of frame " << f.frameId;
        // The raw frame holds all ranges and then all intensities, so the second half starts at
        // pixels * 2; it must arrive unchanged.
        EXPECT_EQ(std::memcmp(f.data + pixels * 12, raw.data() + pixels * 2, pixels * 2), 0)
            << "intensity of frame " << f.frameId;
    }

    DEV_HANDLE m_dev = nullptr;
    PORT_HANDLE m_port = nullptr;
    DS_HANDLE m_ds = nullptr;
    // Registered on m_ds, so a stream closed and opened again needs a new registration.
    EVENT_HANDLE m_event = nullptr;
    camsim_scene m_scene{};
};

}  // namespace hosttest
