// The stream's life under use: many starts and stops, and the queues changed, buffers revoked
// and the stream closed while the camera's frames keep arriving and a second thread waits for
// them (run under AddressSanitizer and ThreadSanitizer as well).
#include "GevStreamFixture.h"

#include <atomic>
#include <thread>

using namespace gevstreamtest;
namespace reg = rg::gev::streamreg;

namespace {

class GevStreamLife : public GevStreamFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
};

TEST_F(GevStreamLife, StartsAndStopsTwoHundredTimes) {
    StartCamera("10.15.8.0/24", {});
    OpenStream(DEVICE_ACCESS_CONTROL, 4);
    ASSERT_EQ(WriteCameraLe(kAcquisitionStart, 1), GC_ERR_SUCCESS);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(StreamReg32(reg::kStatusIsPrepared), 1u);
        // Now and then a frame is taken, so starts with frames in flight are among them.
        if (i % 40 == 0) {
            EXPECT_TRUE(WholeFrames(1));
        }
        ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
        ASSERT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF, 0u);
    }
    // Every buffer is still there and the stream still delivers the camera's frames.
    size_t announced = 0, size = sizeof announced;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(DSGetInfo(m_ds, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, 4u);
    Start();
    EXPECT_TRUE(WholeFrames(4));
    Stop();
}

TEST_F(GevStreamLife, QueuesChangeWhileFramesArrive) {
    StartCamera("10.15.9.0/24", {});
    OpenStream(DEVICE_ACCESS_CONTROL, 6);
    Start();
    // A consumer thread takes every frame and queues its buffer again; it ends on the first
    // answer that is neither a frame nor a time-out (the stream went away).
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            const GC_ERROR rc = EventGetData(m_event, &data, &size, 100);
            if (rc == GC_ERR_TIMEOUT) continue;
            if (rc != GC_ERR_SUCCESS) break;
            ++delivered;
            (void)DSQueueBuffer(m_ds, data.BufferHandle);  // may have been revoked meanwhile
        }
    });
    auto waitForFrames = [&](int more) {
        const int target = delivered + more;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (delivered < target && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return delivered >= target;
    };
    ASSERT_TRUE(waitForFrames(3));
    // Flushes between frames: every buffer back to the input queue and on to the grabber.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        EXPECT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
        ASSERT_TRUE(waitForFrames(1)) << "flush " << i;
    }
    // Revoke half of the buffers while grabbing, announce new ones, and go on.
    EXPECT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (uint32_t i = 0; i < 3; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(DSGetBufferID(m_ds, 0, &h), GC_ERR_SUCCESS);
        EXPECT_EQ(DSRevokeBuffer(m_ds, h, nullptr, nullptr), GC_ERR_SUCCESS);
    }
    constexpr uint64_t kAnnounceAnytime = 0x134;  // the framework's StreamAnnounceBufferAnytime
    ASSERT_EQ(WriteStreamReg(kAnnounceAnytime, 1), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i)
        AnnounceAndQueue();
    EXPECT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
    ASSERT_TRUE(waitForFrames(6));
    // Closed while frames arrive and the consumer waits: the stream stops on its own.
    EXPECT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
    done = true;
    consumer.join();
    EXPECT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF, 0u);
    // The device opens the stream again and it delivers.
    ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
    for (int i = 0; i < 4; ++i)
        AnnounceAndQueue();
    ASSERT_EQ(GCRegisterEvent(m_ds, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_TRUE(WholeFrames(3));
    Stop();
}

}  // namespace
