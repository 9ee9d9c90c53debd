// A flush that discards the output drops the frames finished before it and nothing else: a
// frame still awaiting a resend goes on, and is delivered whole once the resend comes.
#include "HostFixture.h"

#include "gev/StreamRegistersGEV.h"

using namespace hosttest;

namespace {

class HostFlush : public HostFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }

    void WriteStreamSetting(uint64_t address, uint32_t value) {
        size_t size = sizeof value;
        ASSERT_EQ(GCWritePort(m_ds, address, &value, &size), GC_ERR_SUCCESS);
    }
};

// Frame 3 loses a packet, and the camera answers no resend request until the flush is done:
// the frame waits for its packet while frames 4 and 5 are complete behind it. The flush drops
// 4 and 5; frame 3 goes on, and the stream's next request, which the camera answers, completes
// it. It is the first frame after the flush, pixel-exact, and the next one comes after 5.
TEST_F(HostFlush, AFrameAwaitingAResendSurvivesADiscardingFlush) {
    namespace reg = rg::gev::streamreg;
    StartRig("10.16.60.0/24", 1);
    ASSERT_FALSE(HasFatalFailure());
    // Small frames, so that the camera keeps a minute of them for resends.
    gevtest::GevCamera& camera = StartCamera(0, {"--width", "64", "--height", "48", "--history",
                                                 "2000", "--drop", "3:2", "--ignore-resend"});
    OpenStream(64, 48);
    ASSERT_FALSE(HasFatalFailure());
    // No answer has timed a round trip, so the stream asks again each packet time-out, up to
    // its limit: three more requests, fifteen seconds, for the test to flush and tell the camera
    // to answer. The frame is retained far longer than that.
    WriteStreamSetting(reg::kPacketTimeout, 5000);
    WriteStreamSetting(reg::kFrameRetention, 60000);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 3; ++i)
        AnnounceAndQueue(PayloadSize());
    Start();
    Frame f;
    for (uint64_t id : {1u, 2u}) {
        ASSERT_TRUE(Next(f));
        ASSERT_EQ(f.frameId, id);
        Requeue(f);
    }
    // Frames 4 and 5 are whole in the grabber once it has taken their packets, and frame 3
    // waits for its resend once the stream has asked for it.
    const uint64_t perFrame = PacketsPerFrameAtMost();
    ASSERT_TRUE(WaitFor([&] {
        return StreamRegister(reg::kTotalPacketCount) + 1 >= 5 * perFrame &&
               StreamRegister(reg::kResendRequestCount) >= 1;
    }));
    ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
    camera.Command("ignore-resend 0");
    ASSERT_TRUE(Next(f, 60000));
    EXPECT_EQ(f.frameId, 3u) << "the frame awaiting its resend was given up by the flush";
    if (f.frameId == 3) ExpectSceneFrame(f);
    Requeue(f);
    ASSERT_TRUE(Next(f));
    EXPECT_GT(f.frameId, 5u) << "a frame finished before the flush";
}

}  // namespace
