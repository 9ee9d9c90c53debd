// The memory of a host stream's buffers: the frame buffers stay from the first start until the
// stream closes (frames after every restart bit-exact), larger frames get larger buffers and
// smaller ones keep them; the underrun counts run on from the opening across restarts and
// begin again at a new opening; buffer memory freed at a close serves a reopen of the same
// size, reads as zero there, and leaves within the hold, or at once at GCCloseLib; while
// stopped, the payload size is the camera's image size now.
#include "HostFixture.h"

#include "HoldVariable.h"

#include "host/CStreamVireoHost.h"
#include "platform/BufferPageHold.h"
#include "platform/ReceiveMemory.h"

#include <algorithm>
#include <string>

using namespace hosttest;

constexpr uint64_t kFailedRegister = 0xA08;    // StreamFailedBufferCount
constexpr uint64_t kUnderrunRegister = 0xA10;  // StreamLostFrameCount

class HostBuffers : public HostFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
    static void SetHoldMs(const char* ms) { rgtest::HoldVariable::Set(ms); }

    void SetImageSize(uint32_t width, uint32_t height) {
        ASSERT_EQ(WriteCameraLe(0x01100000, width), GC_ERR_SUCCESS);   // SensorWidth
        ASSERT_EQ(WriteCameraLe(0x01100004, height), GC_ERR_SUCCESS);  // SensorHeight
        m_scene.width = width;
        m_scene.height = height;
        m_scene.cx = width / 2.0f;
        m_scene.cy = height / 2.0f;
    }
    // A few frames, each the scene's, every buffer given back.
    void ExpectSceneFrames(int count) {
        for (int n = 0; n < count; ++n) {
            Frame f;
            ASSERT_TRUE(Next(f));
            ExpectSceneFrame(f);
            Requeue(f);
        }
    }
    void Stop() {
        ASSERT_EQ(WriteCameraLe(kAcquisitionStop, 1), GC_ERR_SUCCESS);
        ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    }
    void ReopenStream() {
        ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
        m_ds = nullptr;
        ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_ds, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
    }
    static size_t HeldBytes() { return rg::BufferPageHold::Instance().HeldBytes(); }
    // The camera's own PayloadSize register.
    uint32_t CameraPayloadSize() {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(m_port, 0x01000148, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    const rgtest::HoldVariable m_hold;  // what was set before the test comes back after it
};

// Stops and starts with the image size changing in between: the frame buffers are made at the
// first start and again only when larger frames need them; every frame is the scene's.
TEST_F(HostBuffers, FrameBuffersStayAcrossRestartsAndGrowWithTheFrames) {
    SetHoldMs("0");  // every buffer made is a fresh mapping
    StartRig("10.16.41.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {"--width", "320", "--height", "240"});
    OpenStream(320, 240);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 3; ++i)
        AnnounceAndQueue(size_t{640} * 480 * 14);
    const unsigned long long frameBuffers = rg::host::CStreamVireoHost::kInternalBufferCount;
    const struct {
        uint32_t width, height;
        unsigned long long mapped;  // fresh mappings the start makes
    } starts[] = {
        {320, 240, frameBuffers},  // the first start makes them
        {320, 240, 0},
        {640, 480, frameBuffers},  // larger frames: larger buffers
        {320, 240, 0},             // smaller frames fit the larger buffers
        {640, 480, 0},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        SetImageSize(s.width, s.height);
        ASSERT_FALSE(HasFatalFailure());
        const unsigned long long before = rg::FreshBufferMappings();
        Start();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(rg::FreshBufferMappings() - before, s.mapped);
        ExpectSceneFrames(3);
        ASSERT_FALSE(HasFatalFailure());
        Stop();
        ASSERT_FALSE(HasFatalFailure());
    }
}

// Frames dropped for want of a consumer buffer count from the opening of the stream: a flush
// and a new start (which prepares the grab again) keep them; a new opening begins at 0.
TEST_F(HostBuffers, UnderrunCountsRunFromTheOpening) {
    StartRig("10.16.42.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_ds, PayloadSize(), nullptr, &h), GC_ERR_SUCCESS);
    // Announced, not queued: every frame finds no consumer buffer.
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([this] { return Underruns() >= 3; }));
    Stop();
    ASSERT_FALSE(HasFatalFailure());
    const uint64_t lost = Underruns();
    EXPECT_EQ(StreamRegister(kUnderrunRegister), lost);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        Start();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GE(Underruns(), lost);
        EXPECT_GE(StreamRegister(kUnderrunRegister), lost);
        ExpectSceneFrames(2);
        Stop();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GE(Underruns(), lost);
        EXPECT_GE(StreamRegister(kUnderrunRegister), lost);
    }
    ReopenStream();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Underruns(), 0u);
    EXPECT_EQ(StreamRegister(kUnderrunRegister), 0u);
}

// The second frame of each acquisition loses a packet with all its resends: it is delivered
// incomplete and counted failed, the count running on across acquisitions as the underruns do.
TEST_F(HostBuffers, FailedBufferCountRunsFromTheOpening) {
    StartRig("10.16.46.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {"--restart-ids-at-start", "--drop", "2:3*"});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 4; ++i)
        (void)AnnounceAndQueue(PayloadSize());
    uint64_t failed = 0;
    for (int acquisition = 1; acquisition <= 3; ++acquisition) {
        SCOPED_TRACE(acquisition);
        Start();
        ASSERT_FALSE(HasFatalFailure());
        ExpectSceneFrames(2);
        ASSERT_TRUE(WaitFor([&] { return StreamRegister(kFailedRegister) > failed; }));
        Stop();
        ASSERT_FALSE(HasFatalFailure());
        failed = StreamRegister(kFailedRegister);
        EXPECT_GE(failed, static_cast<uint64_t>(acquisition));
    }
    ReopenStream();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(StreamRegister(kFailedRegister), 0u);
}

// A stream closed and opened again within the hold takes the memory its buffers freed (the
// consumer buffers the producer allocates and the frame buffers), which reads as zero before
// its first frame; its frames are the scene's. Memory nobody takes leaves within the hold, and
// at once at GCCloseLib.
TEST_F(HostBuffers, FreedBufferMemoryServesAReopenAndThenLeaves) {
    SetHoldMs("4000");  // the longest hold: the reopen below comes well within it
    StartRig("10.16.43.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {});
    OpenStream();
    ASSERT_FALSE(HasFatalFailure());
    rg::BufferPageHold::Instance().ReleaseAll();  // nothing of earlier tests
    constexpr int kBuffers = 4;
    auto openAcquireClose = [&](bool expectReuse) {
        const unsigned long long before = rg::FreshBufferMappings();
        for (int i = 0; i < kBuffers; ++i) {
            const BUFFER_HANDLE h = AnnounceAndQueue(PayloadSize());
            void* base = nullptr;
            ASSERT_EQ(Info(h, BUFFER_INFO_BASE, base), GC_ERR_SUCCESS);
            const auto* bytes = static_cast<const uint8_t*>(base);
            EXPECT_TRUE(std::all_of(bytes, bytes + PayloadSize(), [](uint8_t b) { return b == 0; }))
                << "buffer " << i;
        }
        Start();
        ASSERT_FALSE(HasFatalFailure());
        if (expectReuse) {
            EXPECT_EQ(rg::FreshBufferMappings(), before);
        }
        ExpectSceneFrames(3);
        ASSERT_FALSE(HasFatalFailure());
        Stop();
        ASSERT_FALSE(HasFatalFailure());
        ReopenStream();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GE(HeldBytes(),
                  size_t{kBuffers} * PayloadSize() +
                      rg::host::CStreamVireoHost::kInternalBufferCount * size_t{640} * 480 * 4);
    };
    openAcquireClose(false);
    ASSERT_FALSE(HasFatalFailure());
    openAcquireClose(true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitFor([] { return HeldBytes() == 0; }));

    AnnounceAndQueue(PayloadSize());
    ReopenStream();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(HeldBytes(), 0u);
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    m_tl = nullptr;
    EXPECT_EQ(HeldBytes(), 0u);
}

// The image size changed while the stream is stopped, both ways: the payload size answers the
// new size at once (as the camera's PayloadSize does), and buffers announced with it, the old
// ones revoked, receive every frame whole and bit-exact. Buffers the consumer keeps across a
// shrink stay its own and take the smaller frames whole; the frame buffers follow the frames.
TEST_F(HostBuffers, PayloadSizeFollowsTheCameraWhileStopped) {
    StartRig("10.16.44.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    StartCamera(0, {"--width", "320", "--height", "240"});
    OpenStream(320, 240);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        uint32_t width, height;
        bool reannounce;  // the consumer revokes its buffers and announces the payload size
    } sizes[] = {
        {320, 240, true}, {640, 480, true},
        {320, 240, true}, {160, 120, false},  // the 320 x 240 buffers stay
        {640, 480, true},
    };
    std::vector<BUFFER_HANDLE> buffers;
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        SetImageSize(s.width, s.height);
        ASSERT_FALSE(HasFatalFailure());
        const size_t payload = PayloadSize();
        EXPECT_EQ(payload, size_t{s.width} * s.height * 14);
        EXPECT_EQ(payload, CameraPayloadSize());
        if (s.reannounce) {
            ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
            for (BUFFER_HANDLE h : buffers)
                ASSERT_EQ(DSRevokeBuffer(m_ds, h, nullptr, nullptr), GC_ERR_SUCCESS);
            buffers.clear();
            for (int i = 0; i < 3; ++i)
                buffers.push_back(AnnounceAndQueue(payload));
        }  // else the stop put them back into the input queue
        Start();
        ASSERT_FALSE(HasFatalFailure());
        ExpectSceneFrames(3);
        ASSERT_FALSE(HasFatalFailure());
        Stop();
        ASSERT_FALSE(HasFatalFailure());
    }
}
