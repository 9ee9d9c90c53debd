// Event objects through the Event* exports: the new-buffer event of a stream, and the
// node-map and remote-device events on their own.

#include "tests/gentl/modules/ProducerFixture.h"

#include "gentl/events/CEventFeatureDevEvent.h"
#include "gentl/events/CNodemapDeliveredEvent.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using namespace rg::gentl;
using EventTest = StreamFixture;

// A stream takes one registration per event type. Unregistering what is not registered and
// registering twice are both errors, and after an unregister the type is free for a new
// registration.
TEST_F(EventTest, RegistrationRules) {
    EVENT_HANDLE ev = nullptr;
    EXPECT_EQ(GCUnregisterEvent(m_ds, EVENT_NEW_BUFFER), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCRegisterEvent(m_ds, EVENT_ERROR, &ev), GC_ERR_NOT_IMPLEMENTED);
    ev = RegisterNewBuffer();
    EVENT_HANDLE second = nullptr;
    EXPECT_EQ(GCRegisterEvent(m_ds, EVENT_NEW_BUFFER, &second), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(GCUnregisterEvent(m_ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    EXPECT_EQ(EventKill(ev), GC_ERR_INVALID_HANDLE);  // the handle left the registry
    EXPECT_NE(RegisterNewBuffer(), nullptr);
}

TEST_F(EventTest, InfoOfTheNewBufferEvent) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    struct Case {
        EVENT_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint64_t value;
    };
    auto hs = Announce(2);
    QueueAll(hs);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(m_engine->Deliver(2), 2u);
    // One of the two delivered buffers is taken here, so the table below expects one still in the
    // queue and one fired.
    ASSERT_EQ(Wait(ev, 0), hs[0]);
    const Case cases[] = {
        {EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, EVENT_NEW_BUFFER},
        {EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 1},
        {EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 1},
        {EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, 16},
        {EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, 8},
    };
    for (const auto& c : cases) {
        // One zeroed 8-byte variable receives answers of each width. An INT32 answer fills its low
        // four bytes only, which is why the comparison below masks by the returned size.
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        ASSERT_EQ(EventGetInfo(ev, c.cmd, &type, &v, &size), GC_ERR_SUCCESS) << c.cmd;
        EXPECT_EQ(type, c.type) << c.cmd;
        EXPECT_EQ(size == 4 ? v & 0xFFFFFFFF : v, c.value) << c.cmd;
    }
    INFO_DATATYPE type = 0;
    size_t size = 8;
    uint64_t v = 0;
    EXPECT_EQ(EventGetInfo(ev, 5, &type, &v, &size), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(EventTest, GetDataHandsOutBuffersOldestFirstAndSizeQueriesTakeNothing) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    auto hs = Announce(2);
    QueueAll(hs);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    GC_ERROR rc = 0;
    // Nothing has been delivered although acquisition runs, so a wait of 0 ms must report a
    // time-out; this rules out a signal that is set from the start.
    Wait(ev, 0, &rc);
    EXPECT_EQ(rc, GC_ERR_TIMEOUT);
    ASSERT_EQ(m_engine->Deliver(2), 2u);

    // A size query answers 16 and leaves the buffer deliverable: nothing is lost or counted.
    for (int i = 0; i < 3; ++i) {
        size_t size = 0;
        ASSERT_EQ(EventGetData(ev, nullptr, &size, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(size, 16u);
    }
    EVENT_NEW_BUFFER_DATA data{};
    // One byte short of the 16 needed. The refusal must not take the buffer out of the queue, so
    // both are still awaiting delivery and the delivered count stays 0.
    size_t size = 15;
    EXPECT_EQ(EventGetData(ev, &data, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 0u);

    size = sizeof data;
    ASSERT_EQ(EventGetData(ev, &data, &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, hs[0]);
    EXPECT_EQ(data.pUserPointer, reinterpret_cast<void*>(0x100));
    EXPECT_EQ(Wait(ev, 0), hs[1]);
    Wait(ev, 0, &rc);
    EXPECT_EQ(rc, GC_ERR_TIMEOUT);
    uint64_t fired = 0;
    INFO_DATATYPE type = 0;
    size = sizeof fired;
    ASSERT_EQ(EventGetInfo(ev, EVENT_NUM_FIRED, &type, &fired, &size), GC_ERR_SUCCESS);
    // Only the two buffers handed out count; the three size queries, the refused call and the
    // time-outs add nothing.
    EXPECT_EQ(fired, 2u);

    // The data infos read only the bytes the caller hands in.
    void* out = nullptr;
    // The record is two pointers: the buffer handle in bytes 0 to 7 and the user pointer in bytes
    // 8 to 15. So 8 bytes are enough for the ID but not for the value, which needs 16, and 7 bytes
    // are too few even for the ID. The size is set again before a query because the call may have
    // changed it.
    size = sizeof out;
    EXPECT_EQ(EventGetDataInfo(ev, &data, 8, EVENT_DATA_ID, &type, &out, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(out, hs[0]);
    size = sizeof out;
    EXPECT_EQ(EventGetDataInfo(ev, &data, 8, EVENT_DATA_VALUE, &type, &out, &size),
              GC_ERR_INVALID_PARAMETER);
    size = sizeof out;
    EXPECT_EQ(EventGetDataInfo(ev, &data, 16, EVENT_DATA_VALUE, &type, &out, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x100));
    EXPECT_EQ(EventGetDataInfo(ev, &data, 7, EVENT_DATA_ID, &type, &out, &size),
              GC_ERR_INVALID_PARAMETER);
}

TEST_F(EventTest, KillAbortsExactlyOneWaitEachAndFlushDiscardsTheOutput) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    GC_ERROR rc = 0;
    // Kills without a waiter are owed to the next waits.
    ASSERT_EQ(EventKill(ev), GC_ERR_SUCCESS);
    ASSERT_EQ(EventKill(ev), GC_ERR_SUCCESS);
    // The wait has no limit on purpose: if a kill were forgotten when nobody waits, the test would
    // hang here and not pass by a time-out.
    Wait(ev, GENTL_INFINITE, &rc);
    EXPECT_EQ(rc, GC_ERR_ABORT);
    Wait(ev, GENTL_INFINITE, &rc);
    EXPECT_EQ(rc, GC_ERR_ABORT);
    // Two kills have paid for two aborts, so a third wait must find none left over.
    Wait(ev, 0, &rc);
    EXPECT_EQ(rc, GC_ERR_TIMEOUT);

    // A kill from another thread ends a wait without limit.
    auto waiter = std::async(std::launch::async, [&] {
        GC_ERROR r = 0;
        Wait(ev, GENTL_INFINITE, &r);
        return r;
    });
    // Gives the waiter time to block. The result does not depend on it: a kill that comes too
    // early is owed to the next wait, which then aborts as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(EventKill(ev), GC_ERR_SUCCESS);
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);

    // Flush puts the output in front of the unqueued buffers.
    auto hs = Announce(3);
    // The third buffer is announced but not queued, so it sits among the unqueued ones all along.
    // After the flush the delivered pair must stand before it, in delivery order.
    QueueAll({hs[0], hs[1]});
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(m_engine->Deliver(2), 2u);
    ASSERT_EQ(EventFlush(ev), GC_ERR_SUCCESS);
    EXPECT_EQ(m_engine->Queue(fake::FakeStream::kUnqueued),
              (std::vector<BUFFER_HANDLE>{hs[0], hs[1], hs[2]}));
    Wait(ev, 0, &rc);
    EXPECT_EQ(rc, GC_ERR_TIMEOUT);
}

TEST_F(EventTest, TwoWaitersShareOneBuffer) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    auto hs = Announce(1);
    QueueAll(hs);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    auto wait = [&] {
        GC_ERROR r = 0;
        // The limit is finite because one of the two threads gets no buffer and has to return by
        // itself; 300 ms leaves room for the delivery that follows after about 30 ms.
        BUFFER_HANDLE h = Wait(ev, 300, &r);
        return std::make_pair(r, h);
    };
    auto a = std::async(std::launch::async, wait);
    auto b = std::async(std::launch::async, wait);
    // Lets both threads reach the wait first, so that one delivery wakes two waiters and they
    // compete for the same buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(m_engine->Deliver(1), 1u);
    const auto ra = a.get(), rb = b.get();
    // One waiter gets the buffer, the other times out (or finds it taken); never both.
    const int got = (ra.first == GC_ERR_SUCCESS) + (rb.first == GC_ERR_SUCCESS);
    EXPECT_EQ(got, 1);
    for (const auto& r : {ra, rb}) {
        if (r.first == GC_ERR_SUCCESS)
            EXPECT_EQ(r.second, hs[0]);
        else
            EXPECT_TRUE(r.first == GC_ERR_TIMEOUT || r.first == GC_ERR_NO_DATA) << r.first;
    }
}

TEST_F(EventTest, CloseWithAWaiterEndsTheWait) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    // Shows that the thread is running, so a slow thread start does not use up the sleep below.
    // The wait must begin before the unregister: afterwards the handle has left the registry and
    // the wait could not end with an abort.
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        started.set_value();
        GC_ERROR r = 0;
        Wait(ev, GENTL_INFINITE, &r);
        return r;
    });
    started.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the wait
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(GCUnregisterEvent(m_ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    const auto closing = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);
    // Closing kills the wait and returns; it does not sit out a grace period of about a second
    // for the waiter. Only the close is timed, not the waiter's wake-up on a busy machine.
    EXPECT_LT(closing, std::chrono::milliseconds(900));
}

TEST_F(EventTest, AKillWinsOverDataReadyAtTheSameTime) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    auto hs = Announce(1);
    QueueAll(hs);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Data and kill are both pending before the wait begins, so the outcome depends on which one
    // the wait looks at first and not on timing.
    ASSERT_EQ(m_engine->Deliver(1), 1u);
    ASSERT_EQ(EventKill(ev), GC_ERR_SUCCESS);
    GC_ERROR rc = 0;
    Wait(ev, GENTL_INFINITE, &rc);
    EXPECT_EQ(rc, GC_ERR_ABORT);
    EXPECT_EQ(Wait(ev, 0), hs[0]);  // the data is still there for the next wait
}

// A wait that cannot work is an error, not a time-out after the whole wait.
TEST_F(EventTest, ABrokenSignalIsAnErrorNotATimeout) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    // The output queue's signal turns into the write end of a pipe without a reader: it polls
    // as an error and never as readable. The descriptor number stays taken all along.
    const int fd = m_engine->OutputSignal()->Fd();
    // Keeps a second descriptor for the real signal, because dup2 below closes what fd refers to;
    // without the copy it could not be put back.
    const int saved = dup(fd);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // With the read end closed, polling the write end reports an error condition.
    close(pipeFds[0]);
    dup2(pipeFds[1], fd);
    // fd itself now refers to the write end, so this extra descriptor is no longer needed.
    close(pipeFds[1]);
    GC_ERROR rc = 0;
    // Ten seconds is a bound for the failing case: code that ignored the poll error would come
    // back with a time-out, and the check below would tell the two apart.
    Wait(ev, 10000, &rc);
    // The real signal is restored before any check is made, so the fixture's teardown works with
    // an intact stream even when an expectation fails.
    dup2(saved, fd);
    close(saved);
    EXPECT_EQ(rc, GC_ERR_ERROR);
    GC_ERROR stored = 0;
    size_t size = 0;
    // The failure must also be stored as the last error, not just returned. No text buffer is
    // passed because only the code matters.
    ASSERT_EQ(GCGetLastError(&stored, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(stored, GC_ERR_ERROR);
}

// ---- node-map event (the device-lost event of a GigE Vision device) ----------------------------

TEST(NodemapEvent, RecordsAreQueuedAndDescribed) {
    // The 4 is the largest data size. A record is 8 bytes of head plus the data, so the largest
    // one, and the one pushed below, has 12 bytes.
    auto ev = std::make_shared<CNodemapDeliveredEvent>(4);
    ASSERT_EQ(ev->CreateSignal(), GC_ERR_SUCCESS);
    EXPECT_EQ(ev->CreateSignal(), GC_ERR_RESOURCE_IN_USE);
    size_t size = 12;
    uint8_t record[16] = {};
    EXPECT_EQ(ev->GetData(record, &size, 0), GC_ERR_TIMEOUT);

    const uint32_t one = 1;
    ev->PushEvent(1234, &one, 4);
    ev->PushEvent(99, record, 5);  // longer than the maximum: dropped
    size = 0;
    ASSERT_EQ(ev->GetData(nullptr, &size, 0), GC_ERR_SUCCESS);  // size only, record stays
    EXPECT_EQ(size, 12u);
    size = 11;
    EXPECT_EQ(ev->GetData(record, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    size = sizeof record;
    ASSERT_EQ(ev->GetData(record, &size, 0), GC_ERR_SUCCESS);
    // Bytes 4 to 7 hold the ID in little-endian order, 1234 = 0x04D2, and bytes 8 to 11 the data,
    // the value 1. The first four bytes are part of the head and are examined again when the
    // record is passed to GetDataInfo.
    const uint8_t expected[12] = {0x31, 0x9E, 0xF2, 0x84, 0xD2, 0x04, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(0, std::memcmp(record, expected, 12));
    EXPECT_EQ(ev->GetData(record, &size, 0), GC_ERR_TIMEOUT);  // signal reset when empty

    uint64_t fired = 0;
    INFO_DATATYPE type = 0;
    size_t n = sizeof fired;
    ASSERT_EQ(ev->GetInfo(EVENT_NUM_FIRED, &type, &fired, &n), GC_ERR_SUCCESS);
    // The size query, the refused short buffer and the dropped push have left no trace in this
    // count.
    EXPECT_EQ(fired, 1u);  // deliveries only

    // The whole record as EventGetData gave it is accepted, and so is its 8-byte head.
    struct Case {
        size_t inSize;
        EVENT_DATA_INFO_CMD cmd;
        GC_ERROR rc;
        INFO_DATATYPE type;
        size_t outSize;
    };
    // The data length follows from the size passed in, less the 8-byte head: 12 gives 4 and 8
    // gives 0. Both ID commands return the same number in different widths. The 7-byte row checks
    // the return code only, since the loop compares type and size just for success and "not
    // implemented".
    const Case cases[] = {
        {12, EVENT_DATA_ID, GC_ERR_SUCCESS, INFO_DATATYPE_INT32, 4},
        {8, EVENT_DATA_ID, GC_ERR_SUCCESS, INFO_DATATYPE_INT32, 4},
        {12, EVENT_DATA_NUMID, GC_ERR_SUCCESS, INFO_DATATYPE_UINT64, 8},
        {12, EVENT_DATA_VALUE, GC_ERR_SUCCESS, INFO_DATATYPE_BUFFER, 4},
        {8, EVENT_DATA_VALUE, GC_ERR_SUCCESS, INFO_DATATYPE_BUFFER, 0},  // nothing past the data
        {7, EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, 0, 0},
        {12, 3, GC_ERR_NOT_IMPLEMENTED, INFO_DATATYPE_UNKNOWN, 0},
    };
    for (const auto& c : cases) {
        uint64_t out = 0;
        INFO_DATATYPE t = 0;
        size_t outSize = sizeof out;
        EXPECT_EQ(ev->GetDataInfo(record, c.inSize, c.cmd, &t, &out, &outSize), c.rc)
            << c.inSize << "/" << c.cmd;
        if (c.rc == GC_ERR_SUCCESS || c.rc == GC_ERR_NOT_IMPLEMENTED) {
            EXPECT_EQ(t, c.type) << c.inSize << "/" << c.cmd;
            EXPECT_EQ(outSize, c.outSize) << c.inSize << "/" << c.cmd;
        }
        if (c.rc == GC_ERR_SUCCESS && c.cmd != EVENT_DATA_VALUE) {
            // EVENT_DATA_ID writes four bytes and EVENT_DATA_NUMID eight; the mask lets one
            // comparison serve both.
            EXPECT_EQ(out & 0xFFFFFFFF, 1234u);
        }
        if (c.rc == GC_ERR_SUCCESS && c.cmd == EVENT_DATA_VALUE && c.outSize) {
            // The four data bytes 01 00 00 00 land in a zeroed 64-bit variable, which reads as 1
            // on a little-endian machine.
            EXPECT_EQ(out, 1u);
        }
    }
    // Damages the head while the length stays valid, so the refusal can come only from the content
    // and has its own error code.
    record[0] = 0;
    uint64_t out = 0;
    size_t outSize = 8;
    EXPECT_EQ(ev->GetDataInfo(record, 12, EVENT_DATA_ID, &type, &out, &outSize),
              GC_ERR_INVALID_BUFFER);

    // An event without data is a null pointer with length 0. The flush must remove it and reset
    // the signal, or the wait below would not time out.
    ev->PushEvent(1, nullptr, 0);
    ASSERT_EQ(ev->Flush(), GC_ERR_SUCCESS);
    size = sizeof record;
    EXPECT_EQ(ev->GetData(record, &size, 0), GC_ERR_TIMEOUT);
    // A closed event answers "not initialised" at once, which callers can tell from the time-out
    // of an open but empty one.
    ev->Close();
    EXPECT_EQ(ev->GetData(record, &size, 0), GC_ERR_NOT_INITIALIZED);
}

// ---- remote-device event over a scripted message stream ---------------------------------------

class ScriptedMessages : public ICameraEventStream {
public:
    // The signal is handed in from outside because the event under test waits on the same object.
    // Push sets it and taking the last message resets it, so it is set exactly while messages are
    // queued.
    explicit ScriptedMessages(rg::ManualResetEventPtr signal) : m_signal(std::move(signal)) {}
    GC_ERROR GetMessage(void* pBuffer, size_t* piSize) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        // An empty queue is reported as success with the size left as the caller set it, so the
        // return code alone does not show that a message was read.
        if (m_messages.empty()) return GC_ERR_SUCCESS;
        auto& m = m_messages.front();
        // A buffer that is too small gets the beginning of the message; the rest is lost, because
        // the message is removed below in either case.
        const size_t n = std::min(*piSize, m.size());
        std::memcpy(pBuffer, m.data(), n);
        *piSize = n;
        m_messages.pop_front();
        // Reset happens under the lock that Push also holds. Otherwise a message pushed between
        // the check and the reset would stay queued with its signal off, and a waiter would sleep
        // on it.
        if (m_messages.empty()) m_signal->Reset();
        return GC_ERR_SUCCESS;
    }
    GC_ERROR FlushMessages() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_messages.clear();
        m_signal->Reset();
        return GC_ERR_SUCCESS;
    }
    bool HasMessage() override { return m_signal->IsSet(); }
    size_t GetMaxSize(EVENT_INFO_CMD cmd) override {
        return cmd == EVENT_SIZE_MAX ? 576 : cmd == EVENT_INFO_DATA_SIZE_MAX ? 568 : 0;
    }
    // Stands in for the device's message format. Selector 1 gives the payload address behind the
    // 8-byte head, 2 the event number from bytes 10 and 11, high byte first, and 1000 the payload
    // length. The address points into the caller's buffer and is valid only as long as that buffer
    // is.
    uint64_t GetEventDataInfo(int32_t selector, const void* pMessage, size_t size) override {
        const auto* m = static_cast<const uint8_t*>(pMessage);
        // Anything shorter than 24 bytes or with another first byte is refused before a field is
        // read, which keeps the accesses up to m[11] inside the message.
        if (size < 24 || m[0] != 0x42) throw std::runtime_error("Unsupported data format");
        if (selector == 1) return reinterpret_cast<uint64_t>(m + 8);
        if (selector == 2) return (uint64_t{m[10]} << 8) | m[11];
        if (selector == 1000) return size - 8 + m[1];  // m[1]: a length past the message
        throw std::runtime_error("Unsupported EVENT_DATA type");
    }
    void Push(std::vector<uint8_t> m) {
        std::lock_guard<std::mutex> g(m_lock);
        m_messages.push_back(std::move(m));
        m_signal->Set();
    }

private:
    // Guards m_messages and keeps changes of the signal in step with it.
    std::mutex m_lock;
    std::deque<std::vector<uint8_t>> m_messages;
    rg::ManualResetEventPtr m_signal;
};

TEST(RemoteDeviceEvent, ReadsMessagesAndDropsTheSourceSafely) {
    auto signal = std::make_shared<rg::ManualResetEvent>();
    auto source = std::make_shared<ScriptedMessages>(signal);
    auto ev = std::make_shared<CEventFeatureDevEvent>();
    ASSERT_EQ(ev->InitWithSource(source, {signal}), GC_ERR_SUCCESS);

    std::vector<uint8_t> message(24, 0);
    // Builds the smallest message the source accepts. Bytes 10 and 11 give the event number
    // 0x9001, which is 36865; the numeric query returns that number and the text query its hex
    // digits, "9001".
    message[0] = 0x42;
    message[10] = 0x90;
    message[11] = 0x01;
    source->Push(message);
    uint8_t buffer[576];
    size_t size = sizeof buffer;
    ASSERT_EQ(ev->GetData(buffer, &size, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 24u);

    uint64_t numId = 0;
    INFO_DATATYPE type = 0;
    size_t n = sizeof numId;
    ASSERT_EQ(ev->GetDataInfo(buffer, size, EVENT_DATA_NUMID, &type, &numId, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(numId, 36865u);
    char text[16];
    n = sizeof text;
    ASSERT_EQ(ev->GetDataInfo(buffer, size, EVENT_DATA_ID, &type, text, &n), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "9001");
    uint8_t value[32];
    n = sizeof value;
    ASSERT_EQ(ev->GetDataInfo(buffer, size, EVENT_DATA_VALUE, &type, value, &n), GC_ERR_SUCCESS);
    // 24 bytes less the 8-byte head leave 16 bytes of payload.
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    // One byte below the source's minimum. The exception thrown by the source passes through
    // GetDataInfo and is not turned into an error code.
    EXPECT_THROW(ev->GetDataInfo(buffer, 23, EVENT_DATA_NUMID, &type, &numId, &n),
                 std::runtime_error);
    buffer[1] = 1;  // the source now places the payload's end one byte past the message
    n = sizeof value;
    EXPECT_EQ(ev->GetDataInfo(buffer, size, EVENT_DATA_VALUE, &type, value, &n),
              GC_ERR_INVALID_BUFFER);

    size_t maxSize = 0;
    n = sizeof maxSize;
    ASSERT_EQ(ev->GetInfo(EVENT_SIZE_MAX, &type, &maxSize, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(maxSize, 576u);

    // The device's message stream goes away while the event is still reachable.
    source->Push(message);
    source.reset();
    size = sizeof buffer;
    EXPECT_EQ(ev->GetData(buffer, &size, 0), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(ev->Flush(), GC_ERR_NOT_INITIALIZED);
}

}  // namespace
