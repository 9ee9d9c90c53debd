// Several consumer threads against one stream: closing, killing and flushing while another
// thread waits in EventGetData, and start/stop while the engine delivers. Run under
// ThreadSanitizer; every loop is bounded.

#include "tests/gentl/modules/ProducerFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using ThreadsTest = StreamFixture;
using namespace std::chrono_literals;

// Results a waiter may see when its event or stream goes away under it.
bool EndedByClose(GC_ERROR rc) {
    // GC_ERR_TIMEOUT is left out, so a wait that merely ran out of time fails the check.
    return rc == GC_ERR_ABORT || rc == GC_ERR_INVALID_HANDLE || rc == GC_ERR_NOT_INITIALIZED;
}

// The 40 rounds run each of the four actions ten times. In a round two buffers are queued, one is
// delivered, and the action is taken once the waiter has had time to go back into its wait.
TEST_F(ThreadsTest, CloseKillOrFlushWhileAnotherThreadWaits) {
    enum Action { kCloseStream, kUnregister, kKill, kFlush };
    for (int round = 0; round < 40; ++round) {
        const Action action = static_cast<Action>(round % 4);
        auto hs = Announce(2);
        QueueAll(hs);
        EVENT_HANDLE ev = RegisterNewBuffer();
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
        std::atomic<bool> started{false};
        // A plain variable is enough here: the waiter writes it, and the test reads it only after
        // join(), which orders the two accesses.
        GC_ERROR waitResult = GC_ERR_SUCCESS;
        std::thread waiter([&] {
            started = true;
            for (;;) {
                EVENT_NEW_BUFFER_DATA data{};
                size_t size = sizeof data;
                // A flush leaves the event registered, so nothing ends the wait in those rounds
                // but the 50 ms limit. In the other rounds the wait has no limit and must be ended
                // by the action itself.
                waitResult = EventGetData(ev, &data, &size, action == kFlush ? 50 : GENTL_INFINITE);
                if (waitResult != GC_ERR_SUCCESS) return;
                // The result is not checked, because the action may close the stream between the
                // wait and this call.
                DSQueueBuffer(m_ds, data.BufferHandle);
            }
        });
        // The flag shows that the thread runs, not that it already waits; the 2 ms sleep below
        // gives it time to get there.
        while (!started)
            std::this_thread::yield();
        m_engine->Deliver(1);
        std::this_thread::sleep_for(2ms);
        switch (action) {
            case kCloseStream:
                ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
                break;
            case kUnregister:
                ASSERT_EQ(GCUnregisterEvent(m_ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
                break;
            case kKill:
                ASSERT_EQ(EventKill(ev), GC_ERR_SUCCESS);
                break;
            case kFlush:
                EXPECT_EQ(EventFlush(ev), GC_ERR_SUCCESS);
                break;
        }
        // The waiter reads m_ds by reference, so it must be gone before the stream is reopened
        // into m_ds below.
        waiter.join();
        if (action == kFlush)
            EXPECT_EQ(waitResult, GC_ERR_TIMEOUT);
        else
            EXPECT_TRUE(EndedByClose(waitResult)) << "round " << round << ": " << waitResult;

        // Back to a fresh stream for the next round.
        if (action != kCloseStream) {
            ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
        }
        m_engine.reset();
        m_memory.clear();
        ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
        m_engine = fake::StreamOf(m_ds);
    }
}

// A closing device takes its stream and the stream's event with it while a consumer waits
// without limit; the waiter comes home and nothing it still holds is freed under it.
TEST_F(ThreadsTest, DeviceCloseUnderAWaiter) {
    // No buffer is announced and no acquisition started, so only the closing device can end the
    // wait.
    for (int round = 0; round < 10; ++round) {
        EVENT_HANDLE ev = RegisterNewBuffer();
        GC_ERROR rc = GC_ERR_SUCCESS;
        std::thread waiter([&] {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            rc = EventGetData(ev, &data, &size, GENTL_INFINITE);
        });
        // Should the waiter be late and call after the close, it gets an error for a dead handle,
        // which EndedByClose accepts too.
        std::this_thread::sleep_for(1ms);
        m_engine.reset();
        ASSERT_EQ(DevClose(m_dev), GC_ERR_SUCCESS);
        waiter.join();
        EXPECT_TRUE(EndedByClose(rc)) << rc;
        // DevClose ended the stream as well, so both handles have to be opened anew for the next
        // round.
        ASSERT_EQ(IFOpenDevice(m_if, "CAM1", DEVICE_ACCESS_CONTROL, &m_dev), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
        m_engine = fake::StreamOf(m_ds);
    }
}

TEST_F(ThreadsTest, StartStopLoopsWhileTheEngineDeliversAndTheConsumerRequeues) {
    auto hs = Announce(4);
    QueueAll(hs);
    EVENT_HANDLE ev = RegisterNewBuffer();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    // The thread captures its own copy of m_engine; the 10 s deadline ends its loop even if stop
    // is never set.
    std::thread engine([&, stream = m_engine] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!stop && std::chrono::steady_clock::now() < end) {
            stream->Deliver(1);
            std::this_thread::sleep_for(100us);
        }
    });
    std::thread consumer([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!stop && std::chrono::steady_clock::now() < end) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            // The short 5 ms limit lets the loop look at stop again soon when no buffer comes.
            if (EventGetData(ev, &data, &size, 5) == GC_ERR_SUCCESS) {
                ++received;
                DSQueueBuffer(m_ds, data.BufferHandle);
            }
        }
    });
    std::thread reader([&] {
        while (!stop) {
            uint64_t v = 0;
            INFO_DATATYPE type = 0;
            size_t size = sizeof v;
            // Neither result nor value is checked: the call is here to read the stream's counters
            // while the other threads change them.
            DSGetInfo(m_ds, STREAM_INFO_NUM_AWAIT_DELIVERY, &type, &v, &size);
            std::this_thread::sleep_for(200us);
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                  GC_ERR_SUCCESS);
        std::this_thread::sleep_for(500us);
        ASSERT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        // True for i = 9, 19, up to 99, so the flush runs ten times, between a stop and the next
        // start, and once after the last stop.
        if (i % 10 == 9) {
            ASSERT_EQ(DSFlushQueue(m_ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
        }
    }
    stop = true;
    engine.join();
    consumer.join();
    reader.join();
    // Every buffer is still announced, in exactly one queue.
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_ANNOUNCED), 4u);
    // The threads are joined, so nothing moves a buffer during the count. A lost buffer would make
    // the sum 3, and one held in two queues would make it 5.
    size_t inQueues = 0;
    for (uint32_t bit : {1u, 2u, 4u, 8u})
        inQueues += m_engine->Queue(bit).size();
    EXPECT_EQ(inQueues, 4u);
    // Without a single delivery the checks above could pass with nothing exercised.
    EXPECT_GT(received.load(), 0u);
}

}  // namespace
