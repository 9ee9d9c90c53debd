// The camera's own codecs: GVCP commands and acknowledges, resend requests, GVSP headers and
// packets, block-id wrap, drop rules.
#include "Config.h"
#include "Protocol.h"
#include "Streamer.h"

#include <gtest/gtest.h>

using namespace camsim;

TEST(GvcpCommand, ParsesOnlyWholeCommandsWithTheKey) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool ok;
        size_t body;
    };
    // The length field in bytes 4 and 5 decides: 8 announced with 4 body bytes present is refused,
    // while 4 announced with 6 present is accepted and cut to 4. A bare 8-byte header with length
    // 0 is a whole command.
    const Case cases[] = {
        {"header only", {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}, true, 0},
        {"short header", {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF}, false, 0},
        {"wrong key", {0x43, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01, 0, 0, 0, 0}, false, 0},
        {"length beyond datagram",
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x00, 0x01, 0, 0, 0, 0},
         false,
         0},
        {"trailing bytes cut to length",
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01, 0, 0, 0, 4, 9, 9},
         true,
         4},
    };
    for (const auto& c : cases) {
        auto cmd = ParseGvcpCommand(c.datagram);
        EXPECT_EQ(cmd.has_value(), c.ok) << c.name;
        if (cmd && c.ok) {
            EXPECT_EQ(cmd->body.size(), c.body) << c.name;
        }
    }
}

TEST(GvcpCommand, AckAndCommandLayouts) {
    uint8_t body[4] = {1, 2, 3, 4};
    // An acknowledge has its status where a command has the key 0x42 and the flags; then both
    // carry command, body length and request id, high byte first. The length counts the body
    // alone, hence 4 here and 0 for the empty command below.
    EXPECT_EQ(BuildAck(0x8006, 0x0081, 0x1234, body),
              (Bytes{0x80, 0x06, 0x00, 0x81, 0x00, 0x04, 0x12, 0x34, 1, 2, 3, 4}));
    EXPECT_EQ(BuildCommand(0x01, 0x00C0, 7, {}),
              (Bytes{0x42, 0x01, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x07}));
}

TEST(PacketResend, BothForms) {
    // Block 0x1234, packets 5 to 9, channel 0 (the host's own example of the 16-bit form).
    Bytes std16 = {0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00,
                   0x12, 0x34, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09};
    auto r = ParseResend(*ParseGvcpCommand(std16));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->extended);
    EXPECT_EQ(r->blockId, 0x1234u);
    EXPECT_EQ(r->firstPacket, 5u);
    EXPECT_EQ(r->lastPacket, 9u);

    // 0x10 in the second byte announces the extended form: the block id stands behind the packet
    // range as 64 bits, so the words 1 and 5 read as 0x100000005, and the body grows from 12 to 20
    // bytes.
    Bytes ext = {0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0x00, 0x02, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF,
                 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05};
    r = ParseResend(*ParseGvcpCommand(ext));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->extended);
    EXPECT_EQ(r->blockId, 0x100000005ull);
    EXPECT_EQ(r->firstPacket, 3u);
    EXPECT_EQ(r->lastPacket, 0xFFFFFFFFu);

    ext[5] = 0x0C;  // extended flag but a 12-byte body
    // Cutting the datagram to 8 + 12 bytes keeps it in step with the patched length, so it still
    // parses as a command and it is the resend parser that has to refuse it.
    auto shortExt = ParseGvcpCommand(Bytes(ext.begin(), ext.begin() + 20));
    ASSERT_TRUE(shortExt);
    EXPECT_FALSE(ParseResend(*shortExt));
}

TEST(EventRecord, BothForms) {
    // Event 0x9001 of channel 0, block 0x1_0000_0005, timestamp 0x0102030405060708, the extended
    // one followed by 4 bytes of data.
    EXPECT_EQ(BuildEventRecord(0x9001, 0, 0x100000005ull, 0x0102030405060708ull, false),
              (Bytes{0x00, 0x00, 0x90, 0x01, 0x00, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The length 0x1C is the 24 bytes of the record plus the 4 data bytes, which the builder
    // counts but does not append. The short form above has 0 there and keeps just the low 16 bits
    // of the block id, 0x0005.
    EXPECT_EQ(BuildEventRecord(0x9001, 0, 0x100000005ull, 0x0102030405060708ull, true, 4),
              (Bytes{0x00, 0x1C, 0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                     0x00, 0x00, 0x00, 0x05, 1,    2,    3,    4,    5,    6,    7,    8}));
}

TEST(GvspHeader, RoundTripsInBothForms) {
    for (bool ext : {false, true}) {
        Bytes b(GvspHeaderSize(ext));
        // The extended id needs more than 32 bits and the packet id more than 16, so a field cut
        // short would come back changed.
        uint64_t block = ext ? 0x123456789ull : 0xBEEF;
        PutGvspHeader(b.data(), ext, 0, block, kFormatPayload, 0x10203, ext ? kGvspFlagResent : 0);
        auto h = ParseGvspHeader(b);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->extended, ext);
        EXPECT_EQ(h->blockId, block);
        EXPECT_EQ(h->packetId, 0x10203u);
        EXPECT_EQ(h->format, kFormatPayload);
        EXPECT_EQ(b[4] & 0x80, ext ? 0x80 : 0);
    }
    // Byte 4 claims the extended form, whose header takes 20 bytes, so these 12 are refused
    // although a standard header of 8 would fit in them.
    Bytes extShort(12, 0);
    extShort[4] = 0x83;
    EXPECT_FALSE(ParseGvspHeader(extShort));
}

TEST(StreamPackets, LeaderPayloadTrailer) {
    SentFrame f;
    f.blockId = 42;
    f.timestamp = 0x0000000500000007ull;
    f.payloadPerPacket = 1000;
    f.width = 50;
    f.height = 40;
    auto data = std::make_shared<Bytes>(2500);
    // The pattern tells the packets apart: payload packet 3 begins at byte 2000, and 14000 mod 256
    // is 176, whereas packet 2 would begin with 88.
    for (size_t i = 0; i < data->size(); ++i)
        (*data)[i] = uint8_t(i * 7);
    f.data = data;
    ASSERT_EQ(f.TrailerId(), 4u);  // 3 payload packets, the last one short

    Bytes leader = BuildStreamPacket(f, 0, false);
    ASSERT_EQ(leader.size(), 8u + 36u);
    EXPECT_EQ(Get16(&leader[2]), 42);
    EXPECT_EQ(Get16(&leader[8 + 2]), kPayloadTypeImage);
    EXPECT_EQ(Get32(&leader[8 + 4]), 5u);
    EXPECT_EQ(Get32(&leader[8 + 8]), 7u);
    EXPECT_EQ(Get32(&leader[8 + 12]), kPixelMono16);
    EXPECT_EQ(Get32(&leader[8 + 16]), 50u);
    EXPECT_EQ(Get32(&leader[8 + 20]), 40u);

    Bytes last = BuildStreamPacket(f, 3, false);
    ASSERT_EQ(last.size(), 8u + 500u);
    EXPECT_EQ(ParseGvspHeader(last)->packetId, 3u);
    EXPECT_EQ(last[8], uint8_t(2000 * 7));

    Bytes trailer = BuildStreamPacket(f, 4, false);
    ASSERT_EQ(trailer.size(), 8u + 8u);
    EXPECT_EQ(ParseGvspHeader(trailer)->format, kFormatTrailer);
    EXPECT_EQ(Get32(&trailer[8 + 4]), 40u);

    // The same frame now goes out with 20-byte headers, and its id of 1 << 40 fits neither 16 nor
    // 32 bits. Packet 2 is a full one of 1000 bytes.
    f.extended = true;
    f.blockId = 1ull << 40;
    Bytes resent = BuildStreamPacket(f, 2, true);
    auto h = ParseGvspHeader(resent);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->blockId, 1ull << 40);
    EXPECT_EQ(h->flags, kGvspFlagResent);
    EXPECT_EQ(h->status, 0);  // a resent packet is a good packet
    EXPECT_EQ(resent.size(), 20u + 1000u);
}

// Zero is skipped at both wraps: 65535 is followed by 1 with 16-bit ids, but by 65536 with
// extended ones.
TEST(StreamPackets, BlockIdsWrapAsTheProtocolSays) {
    struct Case {
        uint64_t id;
        bool ext;
        uint64_t next;
    } cases[] = {{1, false, 2},
                 {65534, false, 65535},
                 {65535, false, 1},
                 {65535, true, 65536},
                 {0xFFFFFFFFFFFFFFFFull, true, 1}};
    for (auto c : cases)
        EXPECT_EQ(NextBlockId(c.id, c.ext), c.next) << c.id << (c.ext ? " ext" : "");
}

// "7:t" means the trailer alone, stored as the empty range 1 to 0 plus the trailer flag; "0-t" is
// stored as 0 to 0xFFFFFFFF plus that flag, and "*" sets always. A reversed range is refused, not
// swapped.
TEST(DropRules, Parse) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t block;
        uint32_t first, last;
        bool trailer, always;
    } cases[] = {
        {"5:10", true, 5, 10, 10, false, false},  {"5:10-20", true, 5, 10, 20, false, false},
        {"7:t", true, 7, 1, 0, true, false},      {"7:0-t*", true, 7, 0, 0xFFFFFFFF, true, true},
        {"0x10:3*", true, 16, 3, 3, false, true}, {"5:20-10", false, 0, 0, 0, false, false},
        {"5", false, 0, 0, 0, false, false},      {":3", false, 0, 0, 0, false, false},
        {"5:x", false, 0, 0, 0, false, false},    {"5:3-", false, 0, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        auto r = ParseDropRule(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->block, c.block) << c.text;
        EXPECT_EQ(r->first, c.first) << c.text;
        EXPECT_EQ(r->last, c.last) << c.text;
        EXPECT_EQ(r->trailer, c.trailer) << c.text;
        EXPECT_EQ(r->always, c.always) << c.text;
    }
}

// Frames count from 1, so 0 is refused, while the milliseconds may be negative or 0. The whole
// text has to be used up, which rules out "10ms".
TEST(ClockSteps, Parse) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t frame;
        int64_t ms;
    } cases[] = {
        {"30:-1000", true, 30, -1000}, {"1:500", true, 1, 500}, {"7:0", true, 7, 0},
        {"0:5", false, 0, 0},          {"5", false, 0, 0},      {":5", false, 0, 0},
        {"5:", false, 0, 0},           {"5:x", false, 0, 0},    {"x:5", false, 0, 0},
        {"5:10ms", false, 0, 0},       {"-1:5", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = ParseClockStep(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->first, c.frame) << c.text;
        EXPECT_EQ(r->second, c.ms) << c.text;
    }
}
