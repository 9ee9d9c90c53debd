// Raw frames of the simulated camera into consumer buffers through the exported functions:
// buffer infos from leader and trailer, ids and timestamps from the camera, the scene's bytes;
// incomplete frames and a lost leader; another packet size; statistics and grabber settings.
#include "GevStreamFixture.h"

#include "gev/CStreamGEV.h"
#include "transport/gvsp/CStreamGrabberSocket.h"
#include "gentl/core/CHandleRegistry.h"

#include <set>

using namespace gevstreamtest;
namespace reg = rg::gev::streamreg;
using LxImp::CStreamGrabberSocket;

namespace {

class GevStreamFrames : public GevStreamFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
};

// The stream module's grabber, for reading what its settings reached.
struct GrabberOf : rg::gev::CStreamGEV {
    static Lx::StreamGrabber* Get(DS_HANDLE ds) {
        auto module = rg::gentl::CHandleRegistry::Instance().FindModule(ds);
        auto* stream = dynamic_cast<rg::gev::CStreamGEV*>(module.get());
        return stream ? (stream->*(&GrabberOf::Grabber))() : nullptr;
    }
};

uint32_t Property(Lx::StreamGrabber* g, uint32_t tag) {
    uint32_t v = 0;
    EXPECT_EQ(g->GetProperty(tag, &v, 4, nullptr), LX_OK) << "tag " << tag;
    return v;
}

TEST_F(GevStreamFrames, CameraFramesArriveWhole) {
    struct Case {
        const char* subnet;
        std::vector<std::string> knobs;
        uint32_t packetSize;
    };
    const Case cases[] = {
        {"10.15.1.0/24", {}, 1500},
        // The packet size is read at every preparation; a camera sending smaller packets
        // still completes its frames.
        {"10.15.2.0/24", {"--packet-size", "1000"}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packetSize);
        StartCamera(c.subnet, c.knobs);
        OpenStream(DEVICE_ACCESS_CONTROL, 4);
        Start();
        // The camera sends to the grabber: the host's address, the port the stream shows.
        EXPECT_EQ(CameraDestination(), m_rig->HostAddress());
        EXPECT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF,
                  StreamReg32(reg::kGrabbingDestinationPort));
        EXPECT_EQ(CameraRegister(m_port, kScps0) & 0xFFFF, c.packetSize);
        EXPECT_EQ(StreamReg32(reg::kStatusIsPrepared), 1u);
        EXPECT_EQ(StreamReg32(reg::kType), 3u);  // the socket grabber
        uint64_t lastId = 0, lastTimestamp = 0;
        for (int i = 0; i < 12; ++i) {
            Frame f;
            ASSERT_TRUE(Next(f));
            SCOPED_TRACE(f.frameId);
            EXPECT_FALSE(f.incomplete);
            EXPECT_EQ(f.frameIdResult, GC_ERR_SUCCESS);
            EXPECT_GT(f.frameId, lastId);
            EXPECT_GT(f.timestamp, lastTimestamp);
            EXPECT_EQ(f.width, 640u);
            EXPECT_EQ(f.height, 960u);
            EXPECT_EQ(f.pixelFormat, 0x01100007u);  // Mono16
            EXPECT_EQ(f.payloadType, 1u);
            EXPECT_EQ(f.sizeFilled, m_frameSize);
            EXPECT_TRUE(MatchesScene(f));
            lastId = f.frameId;
            lastTimestamp = f.timestamp;
            Requeue(f);
        }
        Stop();
        EXPECT_EQ(StreamReg32(reg::kStatusIsPrepared), 0u);
        EXPECT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF, 0u);  // channel closed
        // Another packet size applied between two acquisitions: the next one reads it.
        ASSERT_EQ(WriteCameraRegister(m_port, kScps0, c.packetSize - 300), GC_ERR_SUCCESS);
        Start();
        EXPECT_TRUE(WholeFrames(3));
        Stop();
        ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
        ASSERT_EQ(DevClose(m_dev), GC_ERR_SUCCESS);
        TearDown();
    }
}

TEST_F(GevStreamFrames, IncompleteFramesAndALostLeaderAreFlagged) {
    // Block 11 misses a payload packet for good, block 13 its leader. Eight buffers are
    // reused, so the buffers of those blocks have each held a whole frame before.
    StartCamera("10.15.3.0/24", {"--drop", "11:5*", "--drop", "13:0*"});
    OpenStream(DEVICE_ACCESS_CONTROL, 8);
    Start();
    std::set<uint64_t> complete;
    int incomplete = 0;
    while (complete.size() < 14) {
        Frame f;
        ASSERT_TRUE(Next(f));
        if (!f.incomplete) {
            EXPECT_TRUE(MatchesScene(f)) << f.frameId;
            complete.insert(f.frameId);
        } else {
            ++incomplete;
            EXPECT_EQ(f.errorCode, LxValue(LX_E_BUFFER_INCOMPLETE));
            // Nothing of the frame is reported, nor anything an earlier frame left behind.
            EXPECT_EQ(f.widthResult, GC_ERR_NOT_AVAILABLE);
            EXPECT_EQ(f.width, SIZE_MAX);
            EXPECT_EQ(f.frameIdResult, GC_ERR_NOT_AVAILABLE);
            EXPECT_EQ(f.sizeFilledResult, GC_ERR_NOT_AVAILABLE);
        }
        Requeue(f);
    }
    EXPECT_EQ(complete.count(11), 0u);
    EXPECT_EQ(complete.count(13), 0u);
    EXPECT_EQ(complete.count(12), 1u);
    // Without a buffer underrun (a consumer held back for long) every frame is delivered.
    if (StreamReg64(reg::kBufferUnderrunCount) == 0) {
        EXPECT_EQ(incomplete, 2);
    }
    EXPECT_GE(StreamReg64(reg::kFailedBufferCount), static_cast<uint64_t>(incomplete));
    Stop();
}

TEST_F(GevStreamFrames, StatisticsAndSettingsReachTheGrabber) {
    StartCamera("10.15.4.0/24", {"--loss", "0.01", "--seed", "15", "--history", "48"});
    OpenStream(DEVICE_ACCESS_CONTROL, 0);
    Lx::StreamGrabber* grabber = GrabberOf::Get(m_ds);
    ASSERT_NE(grabber, nullptr);
    ASSERT_EQ(WriteStreamReg(reg::kFrameRetention, 3000), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteStreamReg(reg::kPacketTimeout, 35), GC_ERR_SUCCESS);
    // The socket grabber has no resend time-out: refused, and the register keeps its value.
    EXPECT_EQ(WriteStreamReg(reg::kResendTimeout, 9), GC_ERR_ERROR);
    EXPECT_EQ(StreamReg32(reg::kResendTimeout), 2u);
    // The grabber kind's settings are applied when the grab is prepared (the first queued
    // buffer prepares it), whatever a grabber was told before.
    const uint32_t other = 77;
    ASSERT_EQ(grabber->SetProperty(CStreamGrabberSocket::kTagFrameRetention, &other, 4), LX_OK);
    ASSERT_EQ(grabber->SetProperty(CStreamGrabberSocket::kTagPacketTimeout, &other, 4), LX_OK);
    for (int i = 0; i < 8; ++i)
        AnnounceAndQueue();
    EXPECT_EQ(Property(grabber, CStreamGrabberSocket::kTagFrameRetention), 3000u);
    EXPECT_EQ(Property(grabber, CStreamGrabberSocket::kTagPacketTimeout), 35u);
    EXPECT_EQ(Property(grabber, CStreamGrabberSocket::kTagEnableResend), 1u);
    EXPECT_EQ(Property(grabber, CStreamGrabberSocket::kTagSocketBufferSize), kSocketBufferKb);
    Start();
    for (int i = 0; i < 20; ++i) {
        Frame f;
        ASSERT_TRUE(Next(f));
        EXPECT_FALSE(f.incomplete) << "resends complete every frame";
        Requeue(f);
    }
    EXPECT_GE(StreamReg64(reg::kTotalBufferCount), 20u);
    EXPECT_GT(StreamReg64(reg::kTotalPacketCount), 20u * 800);
    EXPECT_GT(StreamReg64(reg::kResendRequestCount), 0u);
    EXPECT_GT(StreamReg64(reg::kResendPacketCount), 0u);
    // Settings written while grabbing reach the grabber at once.
    ASSERT_EQ(WriteStreamReg(reg::kEnableResend, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(Property(grabber, CStreamGrabberSocket::kTagEnableResend), 0u);
    // Frames that were in flight when resends stopped leave first.
    for (int i = 0; i < 5; ++i) {
        Frame f;
        ASSERT_TRUE(Next(f));
        Requeue(f);
    }
    const uint64_t requests = StreamReg64(reg::kResendRequestCount);
    int incomplete = 0;
    for (int i = 0; i < 30; ++i) {
        Frame f;
        ASSERT_TRUE(Next(f));
        incomplete += f.incomplete;
        Requeue(f);
    }
    EXPECT_EQ(StreamReg64(reg::kResendRequestCount), requests);
    EXPECT_GT(incomplete, 0);
    EXPECT_GE(StreamReg64(reg::kFailedBufferCount), static_cast<uint64_t>(incomplete));
    Stop();
}

}  // namespace
