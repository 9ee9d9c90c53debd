// Data-stream module, its buffers and queues, through the DS* exports with the fake engine.

#include "tests/gentl/modules/ProducerFixture.h"
#include "ResidentPages.h"
#include "platform/BufferPageHold.h"
#include "platform/ReceiveMemory.h"

#include <chrono>
#include <thread>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

using StreamTest = StreamFixture;
using fake::FakeStream;

constexpr uint64_t kDeliveredReg = 0x110, kStartedReg = 0x120, kAnnounceAnytimeReg = 0x134,
                   kAnnouncedCountReg = 0x104, kIsGrabbingReg = 0x128;

TEST_F(StreamTest, AnnounceRevokeAndReuse) {
    auto hs = Announce(3);
    // The same memory twice is refused; after revoking it may be announced again and gets
    // the pooled object, with the same handle value.
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(DSAnnounceBuffer(m_ds, m_memory[1]->data(), 64, nullptr, &h), GC_ERR_RESOURCE_IN_USE);
    void* base = nullptr;
    void* priv = nullptr;
    ASSERT_EQ(DSRevokeBuffer(m_ds, hs[1], &base, &priv), GC_ERR_SUCCESS);
    EXPECT_EQ(base, m_memory[1]->data());
    EXPECT_EQ(priv, reinterpret_cast<void*>(0x101));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), *m_memory[1]);  // consumer memory untouched
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_ANNOUNCED), 2u);

    // A revoked handle names nothing announced.
    EXPECT_EQ(DSQueueBuffer(m_ds, hs[1]), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(DSRevokeBuffer(m_ds, hs[1], nullptr, nullptr), GC_ERR_BUSY);
    BufferInfo<size_t>(hs[1], BUFFER_INFO_SIZE, GC_ERR_INVALID_HANDLE);

    // GetBufferID skips pooled buffers.
    BUFFER_HANDLE id = nullptr;
    ASSERT_EQ(DSGetBufferID(m_ds, 1, &id), GC_ERR_SUCCESS);
    EXPECT_EQ(id, hs[2]);
    EXPECT_EQ(DSGetBufferID(m_ds, 2, &id), GC_ERR_INVALID_INDEX);

    ASSERT_EQ(DSAnnounceBuffer(m_ds, m_memory[1]->data(), 64, nullptr, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(h, hs[1]);

    // A queued buffer cannot be revoked.
    ASSERT_EQ(DSQueueBuffer(m_ds, hs[0]), GC_ERR_SUCCESS);
    EXPECT_EQ(DSRevokeBuffer(m_ds, hs[0], nullptr, nullptr), GC_ERR_BUSY);
    EXPECT_EQ(DSQueueBuffer(m_ds, hs[0]), GC_ERR_RESOURCE_IN_USE);
}

// A refusal reads back from GCGetLastError with its code and a text that names it.
TEST_F(StreamTest, RefusalsReadBackWithTheirTexts) {
    auto hs = Announce(1);
    QueueAll(hs);
    char id[2] = {};
    const struct {
        const char* what;
        std::function<GC_ERROR()> call;
        GC_ERROR code;
        const char* text;
    } cases[] = {
        {"revoke a queued buffer", [&] { return DSRevokeBuffer(m_ds, hs[0], nullptr, nullptr); },
         GC_ERR_BUSY, "The responsible module is busy with an action that cannot run concurrently"},
        {"interface index past the list",
         [&] {
             size_t size = sizeof id;
             return TLGetInterfaceID(m_tl, 9999, id, &size);
         },
         GC_ERR_INVALID_INDEX,
         "A provided index referencing a producer internal object is out of bounds"},
        {"buffer index past the list",
         [&] {
             BUFFER_HANDLE h = nullptr;
             return DSGetBufferID(m_ds, 9999, &h);
         },
         GC_ERR_INVALID_INDEX,
         "A provided index referencing a producer internal object is out of bounds"},
        {"interface ID into a buffer too small for it",
         [&] {
             size_t size = sizeof id;  // "IF0" needs four
             return TLGetInterfaceID(m_tl, 0, id, &size);
         },
         GC_ERR_BUFFER_TOO_SMALL,
         "A provided buffer is too small to receive the expected amount of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(), c.code);
        GC_ERROR code = GC_ERR_SUCCESS;
        char text[256] = {};
        size_t size = sizeof text;
        ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(text, c.text);
    }
}
// Producer memory is freed on revoke and on close (ASan's leak check watches the buffer
// objects; the memory, pages of its own, is watched by ProducerAllocatedMemoryLeavesTheProcess).
TEST_F(StreamTest, ProducerAllocatedMemoryIsFreed) {
    BUFFER_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_ds, 4096, reinterpret_cast<void*>(7), &a), GC_ERR_SUCCESS);
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_ds, 8192, nullptr, &b), GC_ERR_SUCCESS);
    void* base = nullptr;
    EXPECT_NE(BufferInfo<void*>(a, BUFFER_INFO_BASE), nullptr);
    std::memset(BufferInfo<void*>(b, BUFFER_INFO_BASE), 0x5A, 8192);  // all of it is ours to use
    void* priv = nullptr;
    ASSERT_EQ(DSRevokeBuffer(m_ds, a, &base, &priv), GC_ERR_SUCCESS);
    EXPECT_EQ(base, nullptr);  // never hand producer memory out as the consumer's
    EXPECT_EQ(priv, reinterpret_cast<void*>(7));
    EXPECT_EQ(DSAllocAndAnnounceBuffer(m_ds, 0, nullptr, &a), GC_ERR_INVALID_PARAMETER);
    // b is freed by DSClose.
    ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
}

// Memory the producer allocates is held for a few seconds after its buffer is revoked or the
// stream closes, for buffers of the same size announced again, and then leaves the process. A
// process that opens and closes streams keeps none of their buffers resident: the C library,
// which serves frame-size blocks from its heap once one such block has been freed, would keep
// them for itself while anything the consumer allocated meanwhile sits above them.
TEST_F(StreamTest, ProducerAllocatedMemoryLeavesTheProcessAfterTheHold) {
    // A host stream's frame buffers: 16 frames of a 640 x 480 camera.
    constexpr size_t kSize = 1228800, kCount = 16;
    constexpr long long kAll = static_cast<long long>(kSize * kCount);
    auto announce = [this] {
        std::vector<BUFFER_HANDLE> hs(kCount);
        for (BUFFER_HANDLE& h : hs)
            EXPECT_EQ(DSAllocAndAnnounceBuffer(m_ds, kSize, nullptr, &h), GC_ERR_SUCCESS);
        return hs;
    };
    rg::BufferPageHold::Instance().ReleaseAll();
    const long long before = rgtest::ResidentBytes();
    ASSERT_GE(before, 0) << "/proc/self/statm unreadable";

    // An acquisition whose buffers are revoked, then one, announced again, whose stream is
    // closed with them: it takes the memory the first freed.
    for (BUFFER_HANDLE h : announce())
        ASSERT_EQ(DSRevokeBuffer(m_ds, h, nullptr, nullptr), GC_ERR_SUCCESS);
    const unsigned long long mapped = rg::FreshBufferMappings();
    (void)announce();
    EXPECT_EQ(rg::FreshBufferMappings(), mapped);
    std::vector<std::unique_ptr<char[]>> consumerData;  // what the consumer allocates meanwhile
    for (int i = 0; i < 64; ++i)
        consumerData.push_back(std::make_unique<char[]>(4096));
    const long long open = rgtest::ResidentBytes();
    ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (rg::BufferPageHold::Instance().HeldBytes() != 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long closed = rgtest::ResidentBytes();

    const std::string figures = "resident at first " + std::to_string(before) + ", open " +
                                std::to_string(open) + ", after the hold " + std::to_string(closed);
    EXPECT_GE(open - before, kAll) << figures;  // in memory while announced
    EXPECT_EQ(rg::BufferPageHold::Instance().HeldBytes(), 0u);
    EXPECT_LT(closed - before, kAll / 4) << figures;
}

// Memory the producer allocates comes in memory: the first frames written into it must not
// wait for a page fault per page while the packets behind them overflow the socket.
TEST_F(StreamTest, ProducerAllocatedMemoryIsInMemoryWhenHandedOut) {
    // Above the largest size the C library serves from reused heap memory: always fresh pages.
    constexpr size_t kSize = size_t{33} << 20;
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_ds, kSize, nullptr, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(0, rgtest::PagesNotInMemory(BufferInfo<void*>(h, BUFFER_INFO_BASE), kSize));
}

TEST_F(StreamTest, BufferHandlesAreCheckedUnsigned) {
    Announce(1);
    // Kind-6 handles whose index is past the list, including one with the top bit set, which
    // must not turn into a negative index.
    const uintptr_t bad[] = {0x16, 0x8000000000000006ull, 0xFFFFFFFFFFFFFFF6ull, 0x10};
    for (uintptr_t v : bad) {
        auto h = reinterpret_cast<BUFFER_HANDLE>(v);
        EXPECT_EQ(DSQueueBuffer(m_ds, h), GC_ERR_INVALID_HANDLE) << std::hex << v;
        EXPECT_EQ(DSRevokeBuffer(m_ds, h, nullptr, nullptr), GC_ERR_INVALID_HANDLE)
            << std::hex << v;
        BufferInfo<size_t>(h, BUFFER_INFO_SIZE, GC_ERR_INVALID_HANDLE);
        uint32_t parts = 0;
        EXPECT_EQ(DSGetNumBufferParts(m_ds, h, &parts), GC_ERR_INVALID_HANDLE);
    }
    // A registered module handle (the stream's own) names no buffer either.
    EXPECT_EQ(DSQueueBuffer(m_ds, m_ds), GC_ERR_INVALID_HANDLE);
}

// Every flush mode against the queue orders it must leave. Buffers 0..7 are arranged as
// unqueued {0,1}, input {2,3}, to-fill {4,5}, output {6,7}.
TEST_F(StreamTest, FlushQueueModesLeaveTheQueuesInOrder) {
    using Q = std::map<uint32_t, std::vector<int>>;
    struct Case {
        ACQ_QUEUE_TYPE op;
        GC_ERROR rc;
        Q after;
    };
    const uint32_t U = FakeStream::kUnqueued, I = FakeStream::kInput, T = FakeStream::kToFill,
                   O = FakeStream::kOutput;
    const Case cases[] = {
        {ACQ_QUEUE_INPUT_TO_OUTPUT,
         GC_ERR_SUCCESS,
         {{U, {0, 1}}, {I, {}}, {T, {}}, {O, {6, 7, 4, 5, 2, 3}}}},
        {ACQ_QUEUE_OUTPUT_DISCARD,
         GC_ERR_SUCCESS,
         {{U, {6, 7, 0, 1}}, {I, {2, 3}}, {T, {4, 5}}, {O, {}}}},
        {ACQ_QUEUE_ALL_TO_INPUT,
         GC_ERR_SUCCESS,
         {{U, {}}, {I, {6, 7, 4, 5, 2, 3, 0, 1}}, {T, {}}, {O, {}}}},
        {ACQ_QUEUE_UNQUEUED_TO_INPUT,
         GC_ERR_SUCCESS,
         {{U, {}}, {I, {2, 3, 0, 1}}, {T, {4, 5}}, {O, {6, 7}}}},
        {ACQ_QUEUE_ALL_DISCARD,
         GC_ERR_SUCCESS,
         {{U, {6, 7, 4, 5, 2, 3, 0, 1}}, {I, {}}, {T, {}}, {O, {}}}},
        {5, GC_ERR_NOT_IMPLEMENTED, {{U, {0, 1}}, {I, {2, 3}}, {T, {4, 5}}, {O, {6, 7}}}},
        {-1, GC_ERR_NOT_IMPLEMENTED, {{U, {0, 1}}, {I, {2, 3}}, {T, {4, 5}}, {O, {6, 7}}}},
    };
    auto hs = Announce(8);
    for (const auto& c : cases) {
        for (int i = 0; i < 8; ++i)
            m_engine->Place(hs[i], i < 2 ? U : i < 4 ? I : i < 6 ? T : O);
        EXPECT_EQ(DSFlushQueue(m_ds, c.op), c.rc) << "operation " << c.op;
        for (const auto& [bit, expected] : c.after) {
            std::vector<BUFFER_HANDLE> want;
            for (int i : expected)
                want.push_back(hs[i]);
            EXPECT_EQ(m_engine->Queue(bit), want) << "operation " << c.op << ", queue " << bit;
        }
        const bool outputSignalled = !m_engine->Queue(O).empty();
        EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY) != 0, outputSignalled);
    }
}

TEST_F(StreamTest, BufferInfoOfAFreshAndOfAFilledBuffer) {
    auto hs = Announce(1, 16);
    const BUFFER_HANDLE h = hs[0];
    struct Fresh {
        BUFFER_INFO_CMD cmd;
        GC_ERROR rc;
        INFO_DATATYPE type;
        uint64_t value;
    };
    const Fresh fresh[] = {
        {BUFFER_INFO_SIZE, 0, INFO_DATATYPE_SIZET, 16},
        {BUFFER_INFO_USER_PTR, 0, INFO_DATATYPE_PTR, 0x100},
        {BUFFER_INFO_NEW_DATA, 0, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_WIDTH, 0, INFO_DATATYPE_SIZET, 1},
        {BUFFER_INFO_HEIGHT, 0, INFO_DATATYPE_SIZET, 1},
        {BUFFER_INFO_IMAGEPRESENT, 0, INFO_DATATYPE_BOOL8, 1},
        {BUFFER_INFO_IS_QUEUED, 0, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_IS_ACQUIRING, 0, INFO_DATATYPE_BOOL8, 0},
        {BUFFER_INFO_TIMESTAMP, GC_ERR_NOT_AVAILABLE, 0, 0},
        {BUFFER_INFO_FRAMEID, GC_ERR_NOT_AVAILABLE, 0, 0},
        {BUFFER_INFO_DELIVERED_IMAGEHEIGHT, GC_ERR_NOT_AVAILABLE, 0, 0},
        {BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, GC_ERR_NOT_AVAILABLE, 0, 0},
        {BUFFER_INFO_NVX_XAPI_ERROR_CODE, 0, INFO_DATATYPE_UINT32, 0},
        {25, GC_ERR_NOT_IMPLEMENTED, INFO_DATATYPE_UNKNOWN, 0},
    };
    for (const auto& c : fresh) {
        uint64_t v = 0;
        INFO_DATATYPE type = -1;
        size_t size = sizeof v;
        EXPECT_EQ(DSGetBufferInfo(m_ds, h, c.cmd, &type, &v, &size), c.rc) << "command " << c.cmd;
        if (c.rc == GC_ERR_SUCCESS || c.rc == GC_ERR_NOT_IMPLEMENTED) {
            EXPECT_EQ(type, c.type) << "command " << c.cmd;
        }
        if (c.rc == GC_ERR_SUCCESS) {
            // Compare only the bytes the answer has.
            uint64_t mask = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
            EXPECT_EQ(v & mask, c.value) << "command " << c.cmd;
            // A size query answers the same size.
            size_t query = 0;
            EXPECT_EQ(DSGetBufferInfo(m_ds, h, c.cmd, &type, nullptr, &query), GC_ERR_SUCCESS);
            EXPECT_EQ(query, size);
        }
    }
    // The transport-layer type comes from the stream's record.
    char tl[16];
    INFO_DATATYPE type = 0;
    size_t size = sizeof tl;
    EXPECT_EQ(DSGetBufferInfo(m_ds, h, BUFFER_INFO_TLTYPE, &type, tl, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(tl, "Custom");

    // A filled buffer; a delivery larger than the buffer is cut at its size.
    QueueAll(hs);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_TRUE(BufferInfo<bool8_t>(h, BUFFER_INFO_IS_ACQUIRING));
    std::vector<uint8_t> frame(40);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(m_engine->Deliver(1, frame), 1u);
    EXPECT_TRUE(BufferInfo<bool8_t>(h, BUFFER_INFO_IS_QUEUED));
    EXPECT_FALSE(BufferInfo<bool8_t>(h, BUFFER_INFO_IS_ACQUIRING));
    EXPECT_EQ(BufferInfo<size_t>(h, BUFFER_INFO_SIZE_FILLED), 16u);
    EXPECT_TRUE(BufferInfo<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_EQ(BufferInfo<uint64_t>(h, BUFFER_INFO_FRAMEID), 1u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 16),
              std::vector<uint8_t>(m_memory[0]->begin(), m_memory[0]->end()));
}

TEST_F(StreamTest, MultiPartInfosAndBoundedParts) {
    auto hs = Announce(1, 100);
    auto* buffer = m_engine->Buffer(hs[0]);
    ASSERT_NE(buffer, nullptr);
    uint8_t* base = m_memory[0]->data();
    rg::gentl::CDefaultStreamBuffer::PartRecord part;
    part.base = base;
    part.dataSize = 60;
    part.dataType = 1;
    part.dataFormat = 0x01100007;
    part.width = 30;
    part.height = 1;
    part.sourceId = 3;
    EXPECT_TRUE(buffer->SetPart(0, part));
    part.base = base + 60;
    part.dataSize = 40;
    EXPECT_TRUE(buffer->SetPart(1, part));
    part.dataSize = 41;  // one byte past the buffer
    EXPECT_FALSE(buffer->SetPart(2, part));
    part.dataSize = 1;
    EXPECT_FALSE(buffer->SetPart(10, part));  // past the part table
    buffer->Desc().payloadType = 10;          // multi-part

    uint32_t parts = 0;
    ASSERT_EQ(DSGetNumBufferParts(m_ds, hs[0], &parts), GC_ERR_SUCCESS);
    EXPECT_EQ(parts, 2u);
    BufferInfo<size_t>(hs[0], BUFFER_INFO_WIDTH, GC_ERR_NO_DATA);
    BufferInfo<size_t>(hs[0], BUFFER_INFO_YPADDING, GC_ERR_SUCCESS);

    struct Case {
        uint32_t part;
        BUFFER_PART_INFO_CMD cmd;
        GC_ERROR rc;
        uint64_t value;
    };
    const Case cases[] = {
        {0, BUFFER_PART_INFO_BASE, 0, reinterpret_cast<uint64_t>(base)},
        {1, BUFFER_PART_INFO_BASE, 0, reinterpret_cast<uint64_t>(base + 60)},
        {0, BUFFER_PART_INFO_DATA_SIZE, 0, 60},
        {1, BUFFER_PART_INFO_DATA_SIZE, 0, 40},
        {0, BUFFER_PART_INFO_DATA_TYPE, 0, 1},
        {0, BUFFER_PART_INFO_DATA_FORMAT, 0, 0x01100007},
        {1, BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE, 0, 4},
        {0, BUFFER_PART_INFO_WIDTH, 0, 30},
        {0, BUFFER_PART_INFO_SOURCE_ID, 0, 3},
        {2, BUFFER_PART_INFO_DATA_SIZE, GC_ERR_INVALID_INDEX, 0},
        {0xFFFFFFFF, BUFFER_PART_INFO_DATA_SIZE, GC_ERR_INVALID_INDEX, 0},
        {0, 11, GC_ERR_NOT_IMPLEMENTED, 0},
    };
    for (const auto& c : cases) {
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(DSGetBufferPartInfo(m_ds, hs[0], c.part, c.cmd, &type, &v, &size), c.rc)
            << "part " << c.part << " command " << c.cmd;
        if (c.rc == GC_ERR_SUCCESS) {
            uint64_t mask = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
            EXPECT_EQ(v & mask, c.value) << "part " << c.part << " command " << c.cmd;
        }
    }
    // A reused buffer describes no parts and no earlier failure.
    buffer->SetError(42, "lost packets");
    char msg[32];
    INFO_DATATYPE type = 0;
    size_t size = sizeof msg;
    ASSERT_EQ(DSGetBufferInfo(m_ds, hs[0], BUFFER_INFO_NVX_XAPI_ERROR_MSG, &type, msg, &size), 0);
    EXPECT_STREQ(msg, "lost packets");
    ASSERT_EQ(DSQueueBuffer(m_ds, hs[0]), GC_ERR_SUCCESS);  // the engine resets the info
    EXPECT_EQ(DSGetNumBufferParts(m_ds, hs[0], &parts), GC_ERR_NO_DATA);
    EXPECT_EQ(BufferInfo<uint32_t>(hs[0], BUFFER_INFO_NVX_XAPI_ERROR_CODE), 0u);
    size = sizeof msg;
    ASSERT_EQ(DSGetBufferInfo(m_ds, hs[0], BUFFER_INFO_NVX_XAPI_ERROR_MSG, &type, msg, &size), 0);
    EXPECT_STREQ(msg, "");
}

TEST_F(StreamTest, StartAndStopRules) {
    EXPECT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
              GC_ERR_INVALID_BUFFER);
    ASSERT_EQ(WriteU32(m_ds, kAnnounceAnytimeReg, 5), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(m_ds, kAnnounceAnytimeReg), 1u);
    ASSERT_EQ(WriteU32(m_ds, kAnnounceAnytimeReg, 0), GC_ERR_SUCCESS);
    auto hs = Announce(2);
    EXPECT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSStartAcquisition(m_ds, 1, GENTL_INFINITE), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
              GC_ERR_RESOURCE_IN_USE);
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(DSAnnounceBuffer(m_ds, hs.data(), 8, nullptr, &h), GC_ERR_BUSY);
    EXPECT_EQ(ReadU32(m_ds, kIsGrabbingReg), 1u);
    EXPECT_EQ(DSStopAcquisition(m_ds, 2), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));
    EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
    EXPECT_FALSE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));
}

// A start whose engine refuses leaves the stream idle, so the next start is not refused as
// "already grabbing" and buffers may be announced again.
TEST_F(StreamTest, FailedStartLeavesTheStreamIdle) {
    auto hs = Announce(1);
    const std::pair<GC_ERROR*, GC_ERROR> failures[] = {
        {&fake::TheScript().prepareResult, GC_ERR_IO},
        {&fake::TheScript().startHookResult, GC_ERR_NOT_AVAILABLE},
    };
    for (const auto& [slot, code] : failures) {
        *slot = code;
        const int releasesBefore = fake::TheScript().releaseCalls.load();
        EXPECT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), code);
        // What a successful prepare set up is released again when the start itself fails.
        const bool prepared = slot == &fake::TheScript().startHookResult;
        EXPECT_EQ(fake::TheScript().releaseCalls.load() - releasesBefore, prepared ? 1 : 0);
        EXPECT_FALSE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));
        EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
        *slot = GC_ERR_SUCCESS;
    }
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(StreamTest, NumToAcquireStopsTheEngineAfterThatManyDeliveries) {
    auto hs = Announce(4);
    QueueAll(hs);
    EVENT_HANDLE ev = RegisterNewBuffer();
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, 3), GC_ERR_SUCCESS);
    ASSERT_EQ(m_engine->Deliver(4), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fake::TheScript().stopHookCalls.load(), 0);
        EXPECT_EQ(Wait(ev, 0), hs[i]);
    }
    EXPECT_EQ(fake::TheScript().stopHookCalls.load(), 1);
    EXPECT_TRUE(StreamInfo<bool8_t>(STREAM_INFO_IS_GRABBING));  // until the consumer stops
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 3u);
    EXPECT_EQ(ReadU32(m_ds, kDeliveredReg), 3u);
    EXPECT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, 3), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(fake::TheScript().stopHookCalls.load(), 2);
}

TEST_F(StreamTest, CountsAndRegistersDoNotChangeWhenRead) {
    auto hs = Announce(3);
    QueueAll(hs);
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(m_engine->Deliver(1), 1u);
    EXPECT_EQ(ReadU32(m_ds, kStartedReg), 2u);
    EXPECT_EQ(ReadU32(m_ds, kStartedReg), 2u);  // reading must not add up
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_STARTED), 2u);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 2u);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_ANNOUNCED), 3u);
    EXPECT_EQ(ReadU32(m_ds, kAnnouncedCountReg), 3u);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 0u);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_BUF_ALIGNMENT), 1u);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_PAYLOAD_SIZE), 64u);
    INFO_DATATYPE type = -1;
    size_t size = 8;
    uint64_t v = 0;
    EXPECT_EQ(DSGetInfo(m_ds, 14, &type, &v, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(type, INFO_DATATYPE_UNKNOWN);
    EXPECT_EQ(size, 0u);
    char id[16];
    size = sizeof id;
    EXPECT_EQ(DSGetInfo(m_ds, STREAM_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Stream0");
    EXPECT_EQ(DSStopAcquisition(m_ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

// A buffer without chunks is "no data" even though the query itself succeeded; a query that
// failed keeps its own answer.
TEST_F(StreamTest, BufferChunkData) {
    using Chunks = std::vector<SINGLE_CHUNK_DATA>;
    const Chunks two = {{0x1234, 8, 16}, {0x42, 24, 4}};
    struct Case {
        const char* name;
        std::optional<Chunks> chunks;  // none: the buffer knows nothing of chunks
        bool withList;                 // false: count query
        size_t count;                  // in
        GC_ERROR rc;
        size_t countOut;
    };
    const Case cases[] = {
        {"two chunks", two, true, 2, GC_ERR_SUCCESS, 2},
        {"count query", two, false, 0, GC_ERR_SUCCESS, 2},
        {"list too short", two, true, 1, GC_ERR_BUFFER_TOO_SMALL, 1},
        {"no chunks", Chunks{}, true, 4, GC_ERR_NO_DATA, 0},
        {"no chunks, count query", Chunks{}, false, 4, GC_ERR_NO_DATA, 0},
        {"no chunk support", std::nullopt, true, 0, GC_ERR_NOT_IMPLEMENTED, 0},
    };
    const BUFFER_HANDLE h = Announce(1)[0];
    for (const auto& c : cases) {
        m_engine->Buffer(h)->chunks = c.chunks;
        SINGLE_CHUNK_DATA list[4] = {};
        size_t count = c.count;
        EXPECT_EQ(DSGetBufferChunkData(m_ds, h, c.withList ? list : nullptr, &count), c.rc)
            << c.name;
        EXPECT_EQ(count, c.countOut) << c.name;
        if (c.rc == GC_ERR_SUCCESS && c.withList) {
            EXPECT_EQ(list[1].ChunkID, 0x42u) << c.name;
            EXPECT_EQ(list[1].ChunkOffset, 24) << c.name;
            EXPECT_EQ(list[1].ChunkLength, 4u) << c.name;
        }
    }
}

TEST_F(StreamTest, CloseReleasesEverythingAndTheEventHandle) {
    auto hs = Announce(2);
    QueueAll(hs);
    EVENT_HANDLE ev = RegisterNewBuffer();
    ASSERT_EQ(DSStartAcquisition(m_ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(DSClose(m_ds), GC_ERR_SUCCESS);
    GC_ERROR rc = 0;
    Wait(ev, 0, &rc);
    EXPECT_EQ(rc, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DSQueueBuffer(m_ds, hs[0]), GC_ERR_INVALID_HANDLE);
    // The stream can be opened anew.
    ASSERT_EQ(DevOpenDataStream(m_dev, "Stream0", &m_ds), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamInfo<size_t>(STREAM_INFO_NUM_ANNOUNCED), 0u);
}

}  // namespace
