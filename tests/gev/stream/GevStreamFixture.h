#pragma once
// The simulated camera's stream through the producer's exports: a camera in the rig, the
// device opened from the rig's host namespace, its data stream with consumer buffers, and
// helpers to start the camera and to take frames with their buffer infos.

#include "GevFixture.h"
#include "gev/StreamRegistersGEV.h"
#include "camsim_scene.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace gevstreamtest {

// Under ThreadSanitizer every memory access is checked and the receive thread manages a few
// frames a second, so the camera slows down to match.
#if defined(__SANITIZE_THREAD__)
inline constexpr const char* kFrameRate = "10";
#else
inline constexpr const char* kFrameRate = "30";
#endif

inline constexpr const char* kSerial = "CS15S01";
inline const std::string kDeviceId = std::string("Norvex vireo-3d-640 (") + kSerial + ")";
inline constexpr uint64_t kAcquisitionStart = 0x01000100;
inline constexpr uint64_t kAcquisitionStop = 0x01000108;
inline constexpr uint64_t kScp0 = 0x0D00, kScps0 = 0x0D04, kScda0 = 0x0D18;
// What a loaded two-core machine running the sanitizer builds needs: a frame retention that
// lets a resend come after a stall of the camera or the receive thread, and a socket buffer
// that holds the stream meanwhile. A frame is incomplete only when its packets are gone.
inline constexpr uint32_t kFrameRetentionMs = 2000;
inline constexpr uint32_t kSocketBufferKb = 65536;
// The destination table's own ports: multicast, limited and subnet-directed broadcast.
inline constexpr const char* kDestinationPorts = "49152-49154";
// Ports the tests choose: above the kernel's ephemeral range (32768-60999), so no socket
// bound to "any port" holds them.
inline constexpr uint32_t kChosenPort = 61200, kBlockedPort = 61201;

// One buffer as EventGetData delivered it, with the infos the tests look at.
struct Frame {
    BUFFER_HANDLE handle = nullptr;
    const uint8_t* data = nullptr;
    bool incomplete = false;
    GC_ERROR frameIdResult = GC_ERR_ERROR, widthResult = GC_ERR_ERROR,
             sizeFilledResult = GC_ERR_ERROR;
    uint64_t frameId = 0, timestamp = 0, pixelFormat = 0;
    size_t width = 0, height = 0, sizeFilled = 0, payloadType = 0;
    uint32_t errorCode = 0;
};

class GevStreamFixture : public gevtest::GevFixture {
protected:
    // The rig (subnet "10.15.N.0/24", one namespace per camera) and the camera in its first
    // namespace with the options given, discovered.
    void StartCamera(const std::string& subnet, std::vector<std::string> args, int namespaces = 1) {
        StartRigWith(
            "rg14", subnet, namespaces,
            [&] {
                ReserveDestinationPorts(namespaces);
                gevtest::InstallGevTestSystem();
            },
            "GEV0");
        if (HasFatalFailure()) return;
        args.insert(args.begin(), {"--serial", kSerial, "--frame-rate", kFrameRate});
        GevFixture::StartCamera(0, args);
        ASSERT_EQ(DiscoverUntil(1), std::vector<std::string>{kDeviceId});
        camsim_scene_default(&m_scene);
        m_frameSize = camsim_frame_size(&m_scene);
    }

    // The fixed ports of the stream's destination table lie inside the kernel's ephemeral
    // range: a socket the producer or a program of the rig binds to "any port" could be given
    // one of them, and a later switch to that destination would then fail. The rig's
    // namespaces keep them out of the ports the system gives, before anything opens a socket.
    void ReserveDestinationPorts(int namespaces) {
        std::vector<std::string> all{m_rig->Host()};
        for (int k = 0; k < namespaces; ++k)
            all.push_back(m_rig->Camera(k));
        for (const std::string& ns : all) {
            const std::string command = "ip netns exec " + ns + " sh -c 'echo " +
                                        kDestinationPorts +
                                        " >/proc/sys/net/ipv4/ip_local_reserved_ports'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }

    // Device, remote port and stream; `buffers` producer-allocated buffers of one frame each,
    // announced and queued (which prepares the grab), and the new-buffer event.
    void OpenStream(DEVICE_ACCESS_FLAGS access, int buffers) {
        ASSERT_EQ(IFOpenDevice(m_if, kDeviceId.c_str(), access, &m_dev), GC_ERR_SUCCESS);
        m_port = RemotePort(m_dev);
        ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
        ASSERT_TRUE(StreamRegWritten(rg::gev::streamreg::kFrameRetention, kFrameRetentionMs));
        ASSERT_TRUE(StreamRegWritten(rg::gev::streamreg::kSocketBufferSize, kSocketBufferKb));
        for (int i = 0; i < buffers; ++i)
            AnnounceAndQueue();
        ASSERT_EQ(GCRegisterEvent(m_ds, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
    }
    BUFFER_HANDLE AnnounceAndQueue() {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(DSAllocAndAnnounceBuffer(m_ds, m_frameSize, nullptr, &h), GC_ERR_SUCCESS);
        EXPECT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_SUCCESS);
        return h;
    }

    // DSStartAcquisition, then the camera's AcquisitionStart.
    void Start() {
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(WriteCameraLe(kAcquisitionStart, 1), GC_ERR_SUCCESS);
    }
    // The camera's AcquisitionStop, DSStopAcquisition, and every buffer back to the input
    // queue (delivered ones too), so the next start begins afresh.
    void Stop() {
        EXPECT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
        EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    }
    // A register of the camera's own area (little-endian).
    GC_ERROR WriteCameraLe(uint64_t address, uint32_t value) {
        size_t size = 4;
        return GCWritePort(m_port, address, &value, &size);
    }

    // The next delivered buffer with its infos (requeued by the caller via Requeue), or false
    // after the time-out. The wait is generous: a loaded machine is slow, not wrong.
    bool Next(Frame& f, uint64_t timeoutMs = 20000, bool quiet = false) {
        f = Frame{};
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR rc = EventGetData(m_event, &data, &size, timeoutMs);
        if (rc != GC_ERR_SUCCESS) {
            if (!quiet) ADD_FAILURE() << "EventGetData: " << rc;
            return false;
        }
        f.handle = data.BufferHandle;
        void* base = nullptr;
        Info(f.handle, BUFFER_INFO_BASE, base);
        f.data = static_cast<const uint8_t*>(base);
        bool8_t incomplete = 0;
        Info(f.handle, BUFFER_INFO_IS_INCOMPLETE, incomplete);
        f.incomplete = incomplete != 0;
        f.frameIdResult = Info(f.handle, BUFFER_INFO_FRAMEID, f.frameId);
        f.widthResult = Info(f.handle, BUFFER_INFO_WIDTH, f.width);
        f.sizeFilledResult = Info(f.handle, BUFFER_INFO_SIZE_FILLED, f.sizeFilled);
        Info(f.handle, BUFFER_INFO_HEIGHT, f.height);
        Info(f.handle, BUFFER_INFO_TIMESTAMP, f.timestamp);
        Info(f.handle, BUFFER_INFO_PIXELFORMAT, f.pixelFormat);
        Info(f.handle, BUFFER_INFO_PAYLOADTYPE, f.payloadType);
        Info(f.handle, static_cast<BUFFER_INFO_CMD>(1001), f.errorCode);
        return true;
    }
    void Requeue(const Frame& f) { EXPECT_EQ(DSQueueBuffer(m_ds, f.handle), GC_ERR_SUCCESS); }

    // True when the frame holds exactly the camera's scene for its block id.
    bool MatchesScene(const Frame& f) {
        if (f.data == nullptr || f.sizeFilled != m_frameSize) return false;
        m_expected.resize(m_frameSize);
        camsim_fill_frame(&m_scene, f.frameId, m_expected.data());
        return std::memcmp(m_expected.data(), f.data, m_frameSize) == 0;
    }

    template <class T>
    GC_ERROR Info(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd, T& value) {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        return DSGetBufferInfo(m_ds, h, cmd, &type, &value, &size);
    }

    // What shows, since MarkStarvation, that this host starved: frames that found no buffer
    // (the stream's underruns) and datagrams this namespace's kernel dropped for a receive
    // buffer nobody read in time. Empty when nothing does: a frame then lost is the product's.
    void MarkStarvation() {
        m_underrunMark = StreamReg64(rg::gev::streamreg::kBufferUnderrunCount);
        m_droppedMark = rgtest::UdpReceiveBufferErrors();
    }
    std::string Starvation() {
        const uint64_t underruns =
            StreamReg64(rg::gev::streamreg::kBufferUnderrunCount) - m_underrunMark;
        const uint64_t dropped = rgtest::UdpReceiveBufferErrors() - m_droppedMark;
        std::string why;
        if (underruns > 0) why += std::to_string(underruns) + " underruns ";
        if (dropped > 0) why += std::to_string(dropped) + " datagrams dropped unread";
        return why;
    }

    // A stream register (little-endian).
    uint32_t StreamReg32(uint64_t address) { return ModuleRegister<uint32_t>(m_ds, address); }
    uint64_t StreamReg64(uint64_t address) { return ModuleRegister<uint64_t>(m_ds, address); }
    GC_ERROR WriteStreamReg(uint64_t address, uint32_t value) {
        return WriteModuleRegister(m_ds, address, value);
    }
    // A stream register write that must succeed; a failure shows what the producer stored.
    ::testing::AssertionResult StreamRegWritten(uint64_t address, uint32_t value) {
        const GC_ERROR rc = WriteStreamReg(address, value);
        if (rc == GC_ERR_SUCCESS) return ::testing::AssertionSuccess();
        GC_ERROR code = GC_ERR_SUCCESS;
        const std::string text = LastErrorText(&code);
        std::ostringstream what;  // one stream: the manipulators hold for the address only
        what << "writing " << value << " to 0x" << std::hex << address << std::dec << " returned "
             << rc << "; stored " << code << ": " << text;
        return ::testing::AssertionFailure() << what.str();
    }
    std::string DestinationText() {
        char text[rg::gev::streamreg::kDestinationAddrLength + 1] = {};
        size_t size = rg::gev::streamreg::kDestinationAddrLength;
        EXPECT_EQ(GCReadPort(m_ds, rg::gev::streamreg::kDestinationAddr, text, &size),
                  GC_ERR_SUCCESS);
        return text;
    }
    // Whole frames of the camera's scene, requeued; false when one is missing or wrong. The
    // first frame may be incomplete: a camera stopped in the middle of a frame sends the rest
    // of it when the stream is open again, and that frame has no leader. On a busy machine the
    // packets asked for again of that rest can come after it was given up, and make another
    // frame without a leader (id 0): such frames, a few at most, are passed over too before
    // the first whole frame; after it, every frame must be whole.
    bool WholeFrames(int count) {
        int skipped = 0;
        for (int got = 0; got < count;) {
            Frame f;
            if (!Next(f)) return false;
            const bool whole = !f.incomplete && MatchesScene(f);
            Requeue(f);
            if (whole) {
                ++got;
            } else if (got == 0 && f.incomplete && skipped < 4 &&
                       (skipped == 0 || f.frameId == 0)) {
                ++skipped;
            } else {
                ADD_FAILURE() << "frame " << f.frameId << (f.incomplete ? " incomplete" : " wrong");
                return false;
            }
        }
        return true;
    }
    std::string CameraDestination() {
        in_addr a{};
        a.s_addr = htonl(CameraRegister(m_port, kScda0));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, text, sizeof text);
        return text;
    }

    camsim_scene m_scene{};
    size_t m_frameSize = 0;
    std::vector<uint8_t> m_expected;
    uint64_t m_underrunMark = 0, m_droppedMark = 0;
    DEV_HANDLE m_dev = nullptr;
    PORT_HANDLE m_port = nullptr;
    DS_HANDLE m_ds = nullptr;
    EVENT_HANDLE m_event = nullptr;
};

}  // namespace gevstreamtest
