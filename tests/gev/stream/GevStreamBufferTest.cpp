// The GigE Vision stream buffer as the stream module fills it: leader and trailer fields into
// buffer infos, failed deliveries, chunk walks and file payloads, from byte fixtures (the
// simulated camera sends neither chunks nor files).
#include "gev/CStreamBufferGEV.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/base/LxStatus.h"

using rg::gev::CStreamBufferGEV;

namespace {

// Checks what a stream buffer answers after a delivery, without a camera or a stream. A test
// writes the leader and trailer as big-endian words into the buffer's own areas, hands over a grab
// record with SetGrabResult, then queries GetInfo and GetChunkData. The order matters: the areas
// are filled after ResetInfo and before the record that gives their lengths. Payload bytes matter
// only to the chunk walk, which reads the announced memory. kAll is what a size query leaves in
// its output when the value is not available.
constexpr size_t kAll = SIZE_MAX;

// A leader in network order: payload type, timestamp, pixel format, geometry.
struct Leader {
    uint32_t payloadType = 0x0001;
    // The halves form one 64-bit value: 1 * 2^32 + 2 = 4294967298. Unequal halves expose a swap.
    uint32_t tsHigh = 1, tsLow = 2;
    uint32_t pixelFormat = 0x01100007;  // Mono16
    uint32_t width = 640, height = 960, xOffset = 0, yOffset = 0;
    // Horizontal padding sits in the upper 16 bits and vertical in the lower, so 0x00030004 reads
    // as 3 and 4.
    uint32_t padding = 0;
};

// Writes without a bounds check, so the area must hold four bytes for each word given. Words not
// listed keep their previous contents.
void PutWords(void* area, std::initializer_list<uint32_t> words) {
    auto* w = static_cast<uint32_t*>(area);
    for (uint32_t v : words)
        *w++ = htonl(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
    const uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

class Buffer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_buffer.Init(m_memory.size(), m_memory.data(), nullptr), GC_ERR_SUCCESS);
    }

    // Takes one buffer through a complete delivery. The nine leader words make the 36 bytes stated
    // in the record, and the two trailer words make the 8. payloadBytes is only a claim: it may
    // exceed the 4096 bytes of m_memory, because nothing here copies a payload.
    void Deliver(const Leader& l, uint64_t payloadBytes, uint64_t block, LxStatus status = LX_OK,
                 uint32_t deliveredHeight = 960) {
        m_buffer.ResetInfo();
        PutWords(m_buffer.LeaderArea(), {l.payloadType, l.tsHigh, l.tsLow, l.pixelFormat, l.width,
                                         l.height, l.xOffset, l.yOffset, l.padding});
        PutWords(m_buffer.TrailerArea(), {l.payloadType, deliveredHeight});
        Lx::GrabbedBufferInfo info;
        info.status = status;
        info.leaderBytes = 36;
        info.trailerBytes = 8;
        info.payloadBytes = payloadBytes;
        info.blockId = block;
        m_buffer.SetGrabResult(info);
    }

    // `size` is passed by value, so the length GetInfo writes back is lost to the caller. Pass it
    // explicitly to pose as a caller with a smaller output buffer.
    template <class T>
    GC_ERROR Info(BUFFER_INFO_CMD cmd, T& value, size_t size = sizeof(T)) {
        INFO_DATATYPE type = 0;
        return m_buffer.GetInfo(cmd, &type, &value, &size);
    }
    // Returns the output even when the query fails. It starts at 0, so a result of kAll shows that
    // the failing query wrote it.
    size_t SizeInfo(BUFFER_INFO_CMD cmd, GC_ERROR expected) {
        size_t v = 0;
        EXPECT_EQ(Info(cmd, v), expected) << "command " << cmd;
        return v;
    }

    // Declared before m_buffer so that it is destroyed after it: the buffer is initialised with a
    // pointer to these bytes.
    std::vector<uint8_t> m_memory = std::vector<uint8_t>(4096, 0xAB);
    CStreamBufferGEV m_buffer{0, nullptr};
};

TEST_F(Buffer, ImageFrameDescribesItselfFromLeaderAndTrailer) {
    Leader l;
    l.padding = 0x00030004;
    l.xOffset = 8;
    l.yOffset = 16;
    // 1228800 is 640 * 960 pixels at 2 bytes each. The trailer's 950 differs from the leader's 960
    // so that the two height queries cannot pass by reading the same field.
    Deliver(l, 1228800, 77, LX_OK, 950);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_WIDTH, GC_ERR_SUCCESS), 640u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_HEIGHT, GC_ERR_SUCCESS), 960u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_XOFFSET, GC_ERR_SUCCESS), 8u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_YOFFSET, GC_ERR_SUCCESS), 16u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_XPADDING, GC_ERR_SUCCESS), 3u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_YPADDING, GC_ERR_SUCCESS), 4u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_SIZE_FILLED, GC_ERR_SUCCESS), 1228800u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_PAYLOADTYPE, GC_ERR_SUCCESS), 1u);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_DELIVERED_IMAGEHEIGHT, GC_ERR_SUCCESS), 950u);
    uint64_t u = 0;
    ASSERT_EQ(Info(BUFFER_INFO_TIMESTAMP, u), GC_ERR_SUCCESS);
    EXPECT_EQ(u, 4294967298u);
    ASSERT_EQ(Info(BUFFER_INFO_FRAMEID, u), GC_ERR_SUCCESS);
    EXPECT_EQ(u, 77u);
    ASSERT_EQ(Info(BUFFER_INFO_PIXELFORMAT, u), GC_ERR_SUCCESS);
    EXPECT_EQ(u, 0x01100007u);
    // Starts at the opposite of the expected answer, so a query that succeeds without writing
    // would fail the check.
    bool8_t b = 1;
    ASSERT_EQ(Info(BUFFER_INFO_IS_INCOMPLETE, b), GC_ERR_SUCCESS);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(Info(BUFFER_INFO_IMAGEPRESENT, b), GC_ERR_SUCCESS);
    EXPECT_EQ(b, 1);
    int32_t endianness = 0;
    ASSERT_EQ(Info(BUFFER_INFO_PIXEL_ENDIANNESS, endianness), GC_ERR_SUCCESS);
    EXPECT_EQ(endianness, 1);
}

TEST_F(Buffer, FailedDeliveryReportsNothingOfAnEarlierFrame) {
    Deliver(Leader{}, 1228800, 5);
    ASSERT_EQ(SizeInfo(BUFFER_INFO_WIDTH, GC_ERR_SUCCESS), 640u);
    // The same buffer delivered again with an error status, without a reset in between.
    for (LxStatus status : {LX_E_BUFFER_FLUSHED, LX_E_BUFFER_INCOMPLETE}) {
        SCOPED_TRACE(status);
        Lx::GrabbedBufferInfo info;
        info.status = status;
        // The leader area still holds the 640 by 960 frame, and this record states plausible
        // lengths and a new block id. The error status alone must therefore hide the geometry, the
        // size and the id.
        info.leaderBytes = 36;
        info.payloadBytes = 1000;
        info.blockId = 6;
        m_buffer.SetGrabResult(info);
        bool8_t incomplete = 0;
        ASSERT_EQ(Info(BUFFER_INFO_IS_INCOMPLETE, incomplete), GC_ERR_SUCCESS);
        EXPECT_EQ(incomplete, 1);
        uint32_t code = 0;
        ASSERT_EQ(Info(static_cast<BUFFER_INFO_CMD>(1001), code), GC_ERR_SUCCESS);
        EXPECT_EQ(code, LxValue(status));  // the buffer info answers the number
        EXPECT_EQ(SizeInfo(BUFFER_INFO_WIDTH, GC_ERR_NOT_AVAILABLE), kAll);
        EXPECT_EQ(SizeInfo(BUFFER_INFO_HEIGHT, GC_ERR_NOT_AVAILABLE), kAll);
        EXPECT_EQ(SizeInfo(BUFFER_INFO_SIZE_FILLED, GC_ERR_NOT_AVAILABLE), kAll);
        uint64_t frame = 0;
        EXPECT_EQ(Info(BUFFER_INFO_FRAMEID, frame), GC_ERR_NOT_AVAILABLE);
        EXPECT_EQ(Info(BUFFER_INFO_TIMESTAMP, frame), GC_ERR_NOT_AVAILABLE);
        size_t chunks = 9;
        // A failed delivery answers a chunk query with an invalid handle, whereas a buffer that is
        // still queued answers with no data.
        EXPECT_EQ(m_buffer.GetChunkData(nullptr, &chunks), GC_ERR_INVALID_HANDLE);
    }
}

TEST_F(Buffer, QueuedBufferAnswersFromItsOwnState) {
    m_buffer.ResetInfo();
    bool8_t present = 1;
    EXPECT_EQ(Info(BUFFER_INFO_IMAGEPRESENT, present), GC_ERR_NOT_AVAILABLE);
    // The query fails and still clears the output, which started at 1.
    EXPECT_EQ(present, 0);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_SIZE_FILLED, GC_ERR_NOT_AVAILABLE), kAll);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_PAYLOADTYPE, GC_ERR_NOT_AVAILABLE), kAll);
    // Size filled is all ones here: a chunk walk would start 2^64 - 1 bytes past the base.
    SINGLE_CHUNK_DATA chunks[2];
    size_t n = 2;
    EXPECT_EQ(m_buffer.GetChunkData(chunks, &n), GC_ERR_NO_DATA);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m_buffer.GetChunkData(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);

    // A delivered frame: a short answer buffer full of 0xFF bytes is "too small", whatever
    // bytes the caller's buffer holds.
    Deliver(Leader{}, 1000, 1);
    uint8_t shortAnswer[4];
    std::memset(shortAnswer, 0xFF, sizeof shortAnswer);
    EXPECT_EQ(Info(BUFFER_INFO_WIDTH, shortAnswer, sizeof shortAnswer), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Info(BUFFER_INFO_SIZE_FILLED, shortAnswer, sizeof shortAnswer),
              GC_ERR_BUFFER_TOO_SMALL);
}

TEST_F(Buffer, ChunkQueryBeforeDeliveryLeavesTheLeaderReadable) {
    m_buffer.ResetInfo();
    size_t n = 0;
    EXPECT_EQ(m_buffer.GetChunkData(nullptr, &n), GC_ERR_NO_DATA);
    Leader l;
    // 320 by 240 differs from the fixture's default size. If the earlier chunk query had fixed the
    // buffer's view of the leader, this width would not come through.
    PutWords(m_buffer.LeaderArea(), {l.payloadType, l.tsHigh, l.tsLow, l.pixelFormat, 320, 240});
    Lx::GrabbedBufferInfo info;
    info.leaderBytes = 36;
    info.payloadBytes = 100;
    m_buffer.SetGrabResult(info);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_WIDTH, GC_ERR_SUCCESS), 320u);
}

// A payload of image bytes followed by chunks; each chunk is its data and then its tag (id,
// length, both big-endian).
struct ChunkFixture {
    std::vector<uint8_t> bytes;
    struct Chunk {
        uint32_t id;
        size_t offset, length;
    };
    std::vector<Chunk> chunks;
    void Image(size_t n) { bytes.resize(bytes.size() + n, 0x11); }
    // `length` is the data really appended and `statedLength` is what the tag claims; they differ
    // only to build a broken tag. The recorded offset is that of the data, not the tag. After 64
    // image bytes, a 16-byte chunk has its data at 64 and its tag at 80, and a following 4-byte
    // chunk has data at 88, its tag at 92 and its end at 100.
    void Add(uint32_t id, size_t length, uint32_t statedLength) {
        const size_t offset = bytes.size();
        bytes.resize(offset + length, 0x22);
        uint8_t tag[8];
        PutBe32(tag, id);
        PutBe32(tag + 4, statedLength);
        bytes.insert(bytes.end(), tag, tag + 8);
        chunks.push_back({id, offset, length});
    }
    void Add(uint32_t id, size_t length) { Add(id, length, static_cast<uint32_t>(length)); }
};

TEST_F(Buffer, ChunkWalkCountsAndBounds) {
    struct Case {
        const char* name;
        uint32_t payloadType;
        ChunkFixture fixture;
        uint64_t reportedBytes;  // 0: the fixture's size
        size_t found;            // chunks reported with a null array
        GC_ERROR nullResult;
    };
    // Walking back from 100 finds the chunks at 88 and 64. The next candidate tag is image filler,
    // whose length 0x11111111 exceeds the 56 bytes before it, so the walk stops at two.
    ChunkFixture two;
    two.Image(64);
    two.Add(0x1001, 16);
    two.Add(0x1002, 4);
    ChunkFixture badLength;  // the earlier chunk's tag claims more bytes than lie before it
    badLength.Image(8);
    // The layout ends at 44. The last tag, at 36, gives 8 bytes at 28; the tag before it, at 20,
    // claims 4000 with only 20 bytes in front, so one chunk is found.
    badLength.Add(0x2001, 12, 4000);
    badLength.Add(0x2002, 8);
    ChunkFixture tiny;
    // Seven bytes cannot hold an 8-byte tag. The payload type still announces chunks, so the
    // answer is success with a count of zero, not "no data".
    tiny.bytes = {1, 2, 3, 4, 5, 6, 7};
    ChunkFixture plain;
    plain.Image(64);
    const Case cases[] = {
        {"two chunks behind the image", 0x4001, two, 0, 2, GC_ERR_SUCCESS},
        {"chunk payload", 0x0004, two, 0, 2, GC_ERR_SUCCESS},
        {"bad length stops the walk", 0x4001, badLength, 0, 1, GC_ERR_SUCCESS},
        {"filled below 8", 0x4001, tiny, 0, 0, GC_ERR_SUCCESS},
        {"plain image has no chunks", 0x0001, plain, 0, 0, GC_ERR_NO_DATA},
        // A record claiming more than the announced memory: the walk starts at its end.
        {"record beyond the announced size", 0x4001, two, 1u << 20, 0, GC_ERR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> memory = c.fixture.bytes;
        // A tag whose length claims more than the memory holds ends such a walk at once.
        if (c.reportedBytes) memory.resize(memory.size() + 512, 0xFF);
        CStreamBufferGEV buffer(1, nullptr);
        ASSERT_EQ(buffer.Init(memory.size(), memory.data(), nullptr), GC_ERR_SUCCESS);
        PutWords(buffer.LeaderArea(), {c.payloadType, 0, 0, 0x01100007, 8, 8});
        Lx::GrabbedBufferInfo info;
        info.leaderBytes = 36;
        // For the oversized record the memory is 100 + 512 = 612 bytes while the record claims
        // 1048576. The walk has to start at 612, where the 0xFF filler reads as an impossible
        // length.
        info.payloadBytes = c.reportedBytes ? c.reportedBytes : c.fixture.bytes.size();
        buffer.SetGrabResult(info);
        size_t n = 99;
        EXPECT_EQ(buffer.GetChunkData(nullptr, &n), c.nullResult);
        EXPECT_EQ(n, c.found);
        if (c.found == 0) continue;
        // Walked from the end: the last chunk of the payload comes first.
        std::vector<SINGLE_CHUNK_DATA> all(c.found + 1);
        // One slot more than needed, so the call must lower n to the number of chunks found.
        n = all.size();
        ASSERT_EQ(buffer.GetChunkData(all.data(), &n), GC_ERR_SUCCESS);
        ASSERT_EQ(n, c.found);
        for (size_t i = 0; i < c.found; ++i) {
            // The fixture lists chunks in payload order, so the index is mirrored. With a bad
            // length, two are listed but only the last one is compared.
            const auto& want = c.fixture.chunks[c.fixture.chunks.size() - 1 - i];
            EXPECT_EQ(all[i].ChunkID, want.id);
            EXPECT_EQ(static_cast<size_t>(all[i].ChunkOffset), want.offset);
            EXPECT_EQ(all[i].ChunkLength, want.length);
        }
        // An array that is too short still receives what fits, starting with the last chunk, and n
        // reports the entries written.
        SINGLE_CHUNK_DATA one{};
        n = 1;
        EXPECT_EQ(buffer.GetChunkData(&one, &n),
                  c.found > 1 ? GC_ERR_BUFFER_TOO_SMALL : GC_ERR_SUCCESS);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(one.ChunkID, c.fixture.chunks.back().id);
    }
}

TEST_F(Buffer, FilePayloadNamesItsFile) {
    m_buffer.ResetInfo();
    // File leader: reserved/payload type, timestamp, 64-bit payload size, then the name.
    PutWords(m_buffer.LeaderArea(), {0x0003, 0, 9, 0, 1234});
    const char name[] = "calibration.bin";
    std::memcpy(static_cast<uint8_t*>(m_buffer.LeaderArea()) + 20, name, sizeof name);
    Lx::GrabbedBufferInfo info;
    // 20 + 16 + 7 = 43 bytes: five header words, the 15 characters with their NUL, then the
    // padding.
    info.leaderBytes = 20 + sizeof name + 7;  // the name's NUL and some padding
    info.payloadBytes = 1234;
    m_buffer.SetGrabResult(info);
    char text[64] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(m_buffer.GetInfo(BUFFER_INFO_FILENAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, name);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(SizeInfo(BUFFER_INFO_PAYLOADTYPE, GC_ERR_SUCCESS), 3u);

    Deliver(Leader{}, 100, 2);
    // The size is both input and output, so it is set back to the full 64 bytes before the next
    // query.
    size = sizeof text;
    EXPECT_EQ(m_buffer.GetInfo(BUFFER_INFO_FILENAME, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
}

}  // namespace
