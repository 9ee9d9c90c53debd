/*
 * Checks the bytes the GVCP builders write and what the GVCP and GVSP parsers make of datagrams
 * laid out by hand, with no socket or device involved. Several tests run a table of cases through
 * one parser, where a case holds the input, the expected result and a name printed on failure. The
 * builders return the number of bytes written, or 0 for a refusal; the parsers give a status, or
 * an optional that is empty when the input is not whole. Some results are views into the tested
 * buffer, so that buffer has to outlive them and keep its storage.
 */
#include "transport/gvcp/GvcpPackets.h"

#include "transport/base/BigEndian.h"
#include "transport/vedevov/GvspHeader.h"
#include "transport/vedevov/GvspLeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {
// Copies the first n bytes of a build buffer, so that a mismatch is printed as a whole vector and
// the buffer can be reused.
Bytes Built(size_t n, const uint8_t* p) {
    return Bytes(p, p + n);
}
// The announced length and the real body size are separate arguments, because the parser tests
// need acknowledges in which the two disagree. The body starts out as zeros and the caller fills
// in what it needs.
Bytes Ack(uint16_t status, uint16_t answer, uint16_t length, uint16_t id, size_t body) {
    Bytes v(8 + body, 0);
    EXPECT_TRUE(Gvcp::PutAckHeader(v, status, answer, length, id));
    return v;
}
}  // namespace

// All builds share one buffer, so each result has to be compared before the next successful build
// overwrites it.
TEST(GvcpPackets, BuildersGiveTheWireBytes) {
    uint8_t out[Gvcp::kMaxMessage];
    EXPECT_EQ(Gvcp::BuildDiscoveryCommand(out, 0), 8u);
    EXPECT_EQ(Built(8, out), (Bytes{0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(Gvcp::BuildDiscoveryCommand(out, 1), 8u);
    // Passing 1 instead of 0 only adds the flag bits 0x18 (0x01 becomes 0x19); command, length and
    // request id stay the same.
    EXPECT_EQ(Built(8, out), (Bytes{0x42, 0x19, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}));

    // Length 0x0C counts the 12 bytes behind the 8-byte header, which gives 20 in total. The
    // 16-bit block id 0x1234 sits in the lower half of the first body word.
    EXPECT_EQ(Gvcp::BuildPacketResendCommand(out, 1, 0, 0x1234, 5, 9), 20u);
    EXPECT_EQ(Built(20, out), (Bytes{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00,
                                     0x12, 0x34, 0,    0,    0,    5,    0,    0,    0,    9}));
    // With 64-bit ids the half-word that held the block id stays 0 and the id follows the packet
    // range as eight more bytes: 8 + 20 = 28. The last packet id 0x01000009 needs more than 24
    // bits and must come through uncut.
    EXPECT_EQ(
        Gvcp::BuildPacketResendCommandExtended(out, 2, 1, 0x0102030405060708ull, 5, 0x01000009),
        28u);
    EXPECT_EQ(Built(28, out), (Bytes{0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01,
                                     0x00, 0x00, 0,    0,    0,    5,    0x01, 0,    0,    9,
                                     1,    2,    3,    4,    5,    6,    7,    8}));

    // One address more than fits: 8 + 135 * 4 = 548 bytes is accepted, while 136 addresses would
    // need 552. An empty list is refused as well.
    const std::vector<uint32_t> addresses(136, 0x0934);
    const std::span<const uint32_t> all(addresses);
    EXPECT_EQ(Gvcp::BuildReadRegCommand(out, 7, all.first(135)), 548u);
    EXPECT_EQ(Gvcp::BuildReadRegCommand(out, 7, all), 0u);
    EXPECT_EQ(Gvcp::BuildReadRegCommand(out, 7, all.first(0)), 0u);
    // The length is still 540 (135 * 4) from the accepted build, so the two refused calls after it
    // left the header in the buffer alone.
    EXPECT_EQ(Gvcp::ParseCommandHeader(out)->length, 540u);
    // A register write takes an address and a value, 8 bytes a pair: 67 pairs make 8 + 536 = 544
    // bytes, and 68 would make 552. Lists of different lengths are refused, since the pairs could
    // not be formed.
    const std::vector<uint32_t> values(68, 1);
    const std::span<const uint32_t> someValues(values);
    EXPECT_EQ(Gvcp::BuildWriteRegCommand(out, 7, all.first(67), someValues.first(67)), 544u);
    EXPECT_EQ(Gvcp::BuildWriteRegCommand(out, 7, all.first(68), someValues), 0u);
    EXPECT_EQ(Gvcp::BuildWriteRegCommand(out, 7, all.first(2), someValues.first(3)), 0u);
    // The command is 16 bytes whatever the count, because it carries only the address and the
    // count: 536 is 0x0218 in the last two bytes.
    EXPECT_EQ(Gvcp::BuildReadMemCommand(out, 3, 0x200, 536), 16u);
    EXPECT_EQ(Built(16, out), (Bytes{0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x03, 0, 0, 2, 0, 0,
                                     0, 0x02, 0x18}));
    EXPECT_EQ(Gvcp::BuildReadMemCommand(out, 3, 0x200, 537), 0u);
    Bytes data(536, 0xAB);
    // Header, address and data together: 8 + 4 + 536 = 548 bytes.
    EXPECT_EQ(Gvcp::BuildWriteMemCommand(out, 3, 0x200, data), 548u);
    EXPECT_EQ(Gvcp::BuildStopRequest(out), 8u);
    EXPECT_EQ(Built(8, out), (Bytes{0x42, 0x01, 0x00, 0xFE, 0, 0, 0, 0}));
}

// The parsers take the size they expect from the caller's span, and both the length field and the
// bytes received have to agree with it. A wrong answer code gives a different status from a short
// message.
TEST(GvcpPackets, AcknowledgeParsersCheckCodeSizeAndLength) {
    struct Case {
        const char* what;
        Bytes ack;
        int kind;  // 0 READREG(2), 1 READMEM(6), 2 WRITEREG, 3 WRITEMEM
        LxStatus want;
    };
    // Two registers as body. Bytes 8 to 11 are 12 00 00 34 and bytes 12 to 15 are 00 00 00 56, so
    // swapped bytes or swapped registers would show in the values.
    auto rr = Ack(0, 0x0081, 8, 1, 8);
    rr[8] = 0x12, rr[11] = 0x34, rr[15] = 0x56;
    // The body is the 4-byte address followed by 6 bytes of data, hence a length of 10 and data
    // from byte 8 + 4 = 12 on.
    auto rm = Ack(0, 0x0085, 10, 1, 10);
    for (int i = 0; i < 6; ++i)
        rm[12 + i] = static_cast<uint8_t>(i + 1);
    // The length cases fail in both directions: 8 announced with 4 present, and 4 announced with 8
    // present. A message too short for a header has no answer code to compare, so it counts as
    // unexpected rather than incomplete.
    const Case cases[] = {
        {"readreg ok", rr, 0, LX_OK},
        {"readreg wrong answer", Ack(0, 0x0083, 8, 1, 8), 0, LX_E_UNEXPECTED_RESPONSE},
        {"readreg fewer bytes than announced", Ack(0, 0x0081, 8, 1, 4), 0, LX_E_INCOMPLETE_MESSAGE},
        {"readreg wrong length field", Ack(0, 0x0081, 4, 1, 8), 0, LX_E_INCOMPLETE_MESSAGE},
        {"readreg header only", Ack(0, 0x0081, 8, 1, 0), 0, LX_E_INCOMPLETE_MESSAGE},
        {"readreg shorter than a header", Bytes{0, 0, 0, 0x81}, 0, LX_E_UNEXPECTED_RESPONSE},
        {"readmem ok", rm, 1, LX_OK},
        {"readmem wrong answer", Ack(0, 0x0081, 10, 1, 10), 1, LX_E_UNEXPECTED_RESPONSE},
        {"readmem short", Ack(0, 0x0085, 10, 1, 9), 1, LX_E_INCOMPLETE_MESSAGE},
        {"readmem wrong length field", Ack(0, 0x0085, 6, 1, 10), 1, LX_E_INCOMPLETE_MESSAGE},
        {"readmem of no bytes into an empty span", Ack(0, 0x0085, 4, 1, 4), 4, LX_OK},
        {"writereg ok", Ack(0, 0x0083, 4, 1, 4), 2, LX_OK},
        {"writereg answered as readreg", Ack(0, 0x0081, 4, 1, 4), 2, LX_E_UNEXPECTED_RESPONSE},
        {"writereg pending ack", Ack(0, 0x0089, 4, 1, 4), 2, LX_E_UNEXPECTED_RESPONSE},
        {"writemem ok", Ack(0, 0x0087, 4, 1, 4), 3, LX_OK},
        {"writemem answered as writereg", Ack(0, 0x0083, 4, 1, 4), 3, LX_E_UNEXPECTED_RESPONSE},
    };
    for (const auto& c : cases) {
        // Fresh buffers for each case; their sizes tell the parsers to expect 2 registers or 6
        // bytes.
        uint32_t values[2] = {};
        uint8_t mem[6] = {};
        LxStatus got = LX_OK;
        switch (c.kind) {
            case 0:
                got = Gvcp::ParseReadRegAck(c.ack, values);
                break;
            case 1:
                got = Gvcp::ParseReadMemAck(c.ack, mem);
                break;
            case 2:
                got = Gvcp::ParseWriteRegAck(c.ack);
                break;
            case 3:
                got = Gvcp::ParseWriteMemAck(c.ack);
                break;
            case 4:
                // Nothing is wanted beyond the address, so a 4-byte body is complete and the empty
                // span is never written to.
                got = Gvcp::ParseReadMemAck(c.ack, std::span<uint8_t>{});
                break;
        }
        EXPECT_EQ(got, c.want) << c.what;
        if (c.kind == 0 && c.want == LX_OK) {
            EXPECT_EQ(values[0], 0x12000034u);
            EXPECT_EQ(values[1], 0x00000056u);
        }
        if (c.kind == 1 && c.want == LX_OK) {
            EXPECT_EQ(Bytes(mem, mem + 6), (Bytes{1, 2, 3, 4, 5, 6}));
        }
    }
}

// One datagram is checked whole, cut and with a wrong code, then filled field by field and parsed
// twice: first with texts that have no terminator, then with a NUL in each.
TEST(GvcpPackets, DiscoveryAnswersAreCheckedAndReadAsReceived) {
    Bytes ack = Ack(0, 0x0003, 248, 0xFFFF, 248);
    EXPECT_EQ(Gvcp::CheckDiscoveryAck(ack), LX_OK);
    // Only 200 of the 256 bytes are passed on, while the header still announces 248.
    EXPECT_EQ(Gvcp::CheckDiscoveryAck(std::span(ack).first(200)), LX_E_INCOMPLETE_MESSAGE);
    Bytes wrong = Ack(0, 0x0005, 248, 0xFFFF, 248);
    EXPECT_EQ(Gvcp::CheckDiscoveryAck(wrong), LX_E_UNEXPECTED_RESPONSE);
    // An empty datagram is incomplete here, unlike in the READREG parser, which calls a message
    // without a full header unexpected.
    EXPECT_EQ(Gvcp::CheckDiscoveryAck({}), LX_E_INCOMPLETE_MESSAGE);

    namespace f = Gvcp::DiscoveryField;
    // Writes through p change the datagram in place, and the payload span taken below sees them.
    // Resizing ack would leave both dangling.
    uint8_t* p = ack.data() + Gvcp::kHeaderSize;
    // The values differ from field to field, so a parser reading the wrong offset is noticed. The
    // upper half of the high MAC word is set to FFFF to show that it is dropped.
    const std::pair<size_t, uint32_t> words[] = {
        {f::kVersion, 0x00020001},   {f::kDeviceMode, 0x80000001}, {f::kMacHigh, 0xFFFF0011},
        {f::kMacLow, 0x22334455},    {f::kIpConfigOptions, 0x7},   {f::kIpConfigCurrent, 0x6},
        {f::kCurrentIp, 0x0A320102}, {f::kSubnetMask, 0xFFFFFF00}, {f::kGateway, 0x0A3201FE},
    };
    for (const auto& [offset, word] : words)
        BigEndian::Store32(p + offset, word);
    // Every text fills its field without a NUL (the last one ends the datagram): each stops at
    // its field's end and never runs into the next.
    struct Text {
        size_t offset, width;
        // A pointer to member ties each field's place in the datagram to its place in the answer,
        // so one table serves for filling and for both rounds of checks.
        std::string_view Gvcp::DiscoveryAnswer::*field;
        char fill;
    };
    // The widths are written as numbers rather than taken from the parser's constants, so a wrong
    // constant cannot agree with itself.
    const Text texts[] = {
        {f::kManufacturer, 32, &Gvcp::DiscoveryAnswer::manufacturer, 'a'},
        {f::kModel, 32, &Gvcp::DiscoveryAnswer::model, 'b'},
        {f::kDeviceVersion, 32, &Gvcp::DiscoveryAnswer::deviceVersion, 'c'},
        {f::kManufacturerInfo, 48, &Gvcp::DiscoveryAnswer::manufacturerInfo, 'd'},
        {f::kSerialNumber, 16, &Gvcp::DiscoveryAnswer::serialNumber, 'e'},
        {f::kUserDefinedName, 16, &Gvcp::DiscoveryAnswer::userDefinedName, 'f'},
    };
    for (const Text& t : texts)
        std::memset(p + t.offset, t.fill, t.width);
    const auto payload =
        std::span<const uint8_t>(ack).subspan<Gvcp::kHeaderSize, Gvcp::kDiscoveryPayloadSize>();
    const Gvcp::DiscoveryAnswer a = Gvcp::ParseDiscoveryPayload(payload);
    // The version word 0x00020001 splits into its upper half, 2, and its lower half, 1.
    EXPECT_EQ(a.versionMajor, 2);
    EXPECT_EQ(a.versionMinor, 1);
    EXPECT_EQ(a.deviceMode, 0x80000001u);
    EXPECT_EQ(a.macAddress, 0x001122334455u);  // the reserved upper half-word is not part of it
    EXPECT_EQ(a.ipConfigOptions, 0x7u);
    EXPECT_EQ(a.ipConfigCurrent, 0x6u);
    EXPECT_EQ(a.currentIp, 0x0A320102u);
    EXPECT_EQ(a.subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(a.gateway, 0x0A3201FEu);
    for (const Text& t : texts)
        EXPECT_EQ(a.*t.field, std::string(t.width, t.fill)) << t.offset;

    // A NUL ends a text within its field.
    for (const Text& t : texts)
        p[t.offset + 3] = 0;
    // A string_view keeps the length it was made with, so the new NULs only count in a fresh
    // parse. With the NUL at index 3, three characters remain.
    const Gvcp::DiscoveryAnswer cut = Gvcp::ParseDiscoveryPayload(payload);
    for (const Text& t : texts)
        EXPECT_EQ(cut.*t.field, std::string(3, t.fill)) << t.offset;
}

TEST(GvcpPackets, ViewsAndHelpersNeverReachPastTheirSpan) {
    const uint8_t two[2] = {0x80, 0x06};
    EXPECT_FALSE(Gvcp::ParseAckHeader(two));
    EXPECT_FALSE(Gvcp::ParseCommandHeader(two));
    // Read as a command, the first two bytes are key and flags; read as an acknowledge, the same
    // two bytes are one status, 0x4211.
    const uint8_t eight[8] = {0x42, 0x11, 0x00, 0xC0, 0x00, 0x10, 0x12, 0x34};
    const auto command = Gvcp::ParseCommandHeader(eight);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->key, 0x42);
    EXPECT_EQ(command->flags, 0x11);
    EXPECT_EQ(command->command, Gvcp::kEventCmd);
    EXPECT_EQ(command->length, 16);
    EXPECT_EQ(command->requestId, 0x1234);
    EXPECT_EQ(Gvcp::ParseAckHeader(eight)->status, 0x4211);

    EXPECT_FALSE(BigEndian::Read32(two, 0));
    // The end of this read wraps around: SIZE_MAX - 1 + 2 is 0, so a check comparing only offset
    // plus size with the length would let it through. The 16-bit write at SIZE_MAX below wraps to
    // 1 in the same way.
    EXPECT_FALSE(BigEndian::Read16(two, SIZE_MAX - 1));
    EXPECT_EQ(BigEndian::Read16(two, 0), 0x8006);
    uint8_t out[4] = {};
    // Three bytes are one short of a 32-bit word.
    EXPECT_FALSE(BigEndian::Write32(std::span(out).first(3), 0, 1));
    EXPECT_FALSE(BigEndian::Write16(out, SIZE_MAX, 1));
    EXPECT_TRUE(BigEndian::Write32(out, 0, 0x01020304));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
}

// An event request is decoded only when whole: 24 bytes at least, key 0x42, EVENT or
// EVENTDATA; the event identifier is the first record's, the payload all behind the header.
TEST(GvcpPackets, EventRequestsAreDecodedOnlyWhenTheyAreEventRequests) {
    Bytes event(24);
    // The length 0x0010 covers the 16 bytes behind the header. The event identifier 0x9001 stands
    // at bytes 10 and 11, after a half-word of zeros.
    const uint8_t head[12] = {0x42, 0x01, 0x00, 0xC0, 0x00, 0x10,
                              0x00, 0x07, 0x00, 0x00, 0x90, 0x01};
    std::memcpy(event.data(), head, sizeof head);
    struct Case {
        const char* what;
        size_t offset;  // the byte changed, with its new value
        uint8_t value;
        size_t size;
        bool decoded;
    };
    // Each case starts from the same valid event and changes one thing. The first writes back the
    // value already there, so it tests the unchanged message.
    const Case cases[] = {
        {"EVENT", 0, 0x42, 24, true},
        {"EVENTDATA", 3, 0xC2, 24, true},
        {"one byte short", 0, 0x42, 23, false},
        {"another key", 0, 0x43, 24, false},
        {"another command", 3, 0x80, 24, false},
    };
    for (const Case& c : cases) {
        Bytes message = event;
        message[c.offset] = c.value;
        // Only the view is shortened, so in the 23-byte case the header still announces all 16
        // bytes.
        const auto request = Gvcp::ParseEventRequest(std::span(message).first(c.size));
        ASSERT_EQ(request.has_value(), c.decoded) << c.what;
        if (!request) continue;
        // The upper command byte is 0 in these messages, so the command equals its low byte.
        EXPECT_EQ(request->command, message[3]) << c.what;
        EXPECT_EQ(request->eventId, 0x9001) << c.what;
        // The pointers are compared because the payload has to be a view into the message, not a
        // copy.
        EXPECT_EQ(request->payload.data(), message.data() + 8) << c.what;
        EXPECT_EQ(request->payload.size(), 16u) << c.what;
    }
}

TEST(GvcpPackets, BuildersWriteNothingIntoATooSmallSpan) {
    // The extra byte behind the longest message is a guard: it has to keep its value through all
    // the builds below.
    uint8_t out[Gvcp::kMaxMessage + 1];
    out[Gvcp::kMaxMessage] = 0xEE;
    // Each span is one byte shorter than its message needs: 27 for 28, 19 for 20 and 7 for 8.
    const std::span<uint8_t> small = std::span(out).first(27);
    EXPECT_EQ(Gvcp::BuildPacketResendCommandExtended(small, 1, 0, 1, 2, 3), 0u);
    EXPECT_EQ(Gvcp::BuildPacketResendCommand(small.first(19), 1, 0, 1, 2, 3), 0u);
    EXPECT_EQ(Gvcp::BuildStopRequest(small.first(7)), 0u);
    EXPECT_FALSE(Gvcp::PutAckHeader(small.first(7), 0, 0, 0, 0));
    const std::vector<uint32_t> addresses(3, 0x0934);
    // Three addresses need 8 + 3 * 4 = 20 bytes: 19 are refused and exactly 20 are enough.
    EXPECT_EQ(Gvcp::BuildReadRegCommand(std::span(out).first(19), 1, addresses), 0u);
    EXPECT_EQ(Gvcp::BuildReadRegCommand(std::span(out).first(20), 1, addresses), 20u);
    const Bytes data(Gvcp::kMaxMemBytes, 0xAB);
    EXPECT_EQ(Gvcp::BuildWriteMemCommand(std::span(out).first(Gvcp::kMaxMessage - 1), 1, 0, data),
              0u);
    EXPECT_EQ(out[Gvcp::kMaxMessage], 0xEE);
}

TEST(GvspHeader, StandardAndExtendedHeadersAreDecodedOnlyWhenWhole) {
    struct Case {
        const char* what;
        Bytes datagram;
        bool decoded;
        Gvsp::Header want;
    };
    // In the fifth byte, bit 0x80 selects the extended layout and the rest is the format, so 0x82
    // is an extended trailer. A standard header has the block id in bytes 2 and 3 and a 24-bit
    // packet id at the end. An extended one has flags in bytes 2 and 3, a 64-bit block id from
    // byte 8 and a 32-bit packet id from byte 16. The last case holds 19 of its 20 bytes and must
    // not be read as a standard header instead.
    const Case cases[] = {
        {"standard leader",
         {0x00, 0x00, 0x12, 0x34, 0x01, 0x00, 0x00, 0x00},
         true,
         {0, false, Gvsp::kFormatLeader, 0x1234, 0, 0}},
        {"standard payload",
         {0x80, 0x01, 0x00, 0x07, 0x03, 0xAB, 0xCD, 0xEF},
         true,
         {0x8001, false, Gvsp::kFormatPayload, 7, 0xABCDEF, 0}},
        {"shorter than a header", {0x00, 0x00, 0x12, 0x34, 0x01, 0x00, 0x00}, false, {}},
        {"extended trailer",
         {0x00, 0x00, 0x00, 0x01, 0x82, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 9},
         true,
         {0, true, Gvsp::kFormatTrailer, 0x0102030405060708ull, 9, Gvsp::kFlagResent}},
        {"extended id bit with a standard size",
         {0x00, 0x00, 0x00, 0x01, 0x83, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0},
         false,
         {}},
    };
    for (const auto& c : cases) {
        const std::optional<Gvsp::Header> h = Gvsp::ParseHeader(c.datagram);
        ASSERT_EQ(h.has_value(), c.decoded) << c.what;
        if (!h) continue;
        EXPECT_EQ(h->status, c.want.status) << c.what;
        EXPECT_EQ(h->extended, c.want.extended) << c.what;
        EXPECT_EQ(h->format, c.want.format) << c.what;
        EXPECT_EQ(h->blockId, c.want.blockId) << c.what;
        EXPECT_EQ(h->packetId, c.want.packetId) << c.what;
        EXPECT_EQ(h->flags, c.want.flags) << c.what;
        // The size follows from the layout found.
        EXPECT_EQ(h->Size(), c.want.extended ? Gvsp::kHeaderExtended : Gvsp::kHeaderStandard);
    }
}

// Leader and trailer fields come only from the bytes the span holds: a leader shorter than its
// type and timestamp is none, an image leader shorter than its geometry has none, and a file
// name ends at its NUL or at the span's end.
TEST(GvspLeader, FieldsAreDecodedOnlyFromTheBytesThere) {
    // 36 bytes: the type in the first word, the 64-bit timestamp in bytes 4 to 11, then the
    // geometry from byte 12 on. The timestamp has bits in both halves, 0x1 and 0x00000002, so
    // swapped halves would show.
    const Bytes image = {0, 0,    0, 1, 0, 0,    0, 1, 0, 0, 0, 2, 0x01, 0x10, 0, 0x07, 0, 0,
                         2, 0x80, 0, 0, 3, 0xC0, 0, 0, 0, 8, 0, 0, 0,    16,   0, 3,    0, 4};
    struct Case {
        const char* what;
        Bytes data;
        bool decoded;
        uint16_t payloadType;
        bool geometry;
        std::string fileName;
    };
    // The file name starts at byte 20 and has no terminator here, so the end of the span has to
    // end it.
    Bytes file = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0x04, 0xD2};
    for (char c : std::string("cal.bin"))
        file.push_back(static_cast<uint8_t>(c));
    Bytes fileWithNul = file;
    // The characters behind the NUL must not turn up in the name.
    fileWithNul.insert(fileWithNul.end(), {0, 'x', 'y'});
    // The cuts sit on the limits: 35 bytes lose the geometry as a whole, 12 still give type and
    // timestamp, and 11 give nothing.
    const Case cases[] = {
        {"image leader", image, true, Gvsp::kPayloadImage, true, ""},
        {"image leader without its padding", Bytes(image.begin(), image.end() - 1), true,
         Gvsp::kPayloadImage, false, ""},
        {"type and timestamp only", Bytes(image.begin(), image.begin() + 12), true,
         Gvsp::kPayloadImage, false, ""},
        {"shorter than the timestamp", Bytes(image.begin(), image.begin() + 11), false, 0, false,
         ""},
        {"file name to the span's end", file, true, Gvsp::kPayloadFile, false, "cal.bin"},
        {"file name to its NUL", fileWithNul, true, Gvsp::kPayloadFile, false, "cal.bin"},
    };
    for (const Case& c : cases) {
        const std::optional<Gvsp::Leader> l = Gvsp::ParseLeader(c.data);
        ASSERT_EQ(l.has_value(), c.decoded) << c.what;
        if (!l) continue;
        EXPECT_EQ(l->payloadType, c.payloadType) << c.what;
        EXPECT_EQ(l->image.has_value(), c.geometry) << c.what;
        EXPECT_EQ(std::string(l->fileName), c.fileName) << c.what;
        // The file leader carries another timestamp, so this value holds for the image cases only.
        if (c.payloadType == Gvsp::kPayloadImage) {
            EXPECT_EQ(l->timestamp, 0x100000002ull) << c.what;
        }
    }
    // The geometry is copied out of the temporary result. Each value differs, so exchanged fields
    // are noticed: 0x0280 is 640 and 0x03C0 is 960.
    const Gvsp::ImageGeometry g = *Gvsp::ParseLeader(image)->image;
    EXPECT_EQ(g.pixelFormat, 0x01100007u);
    EXPECT_EQ(g.width, 640u);
    EXPECT_EQ(g.height, 960u);
    EXPECT_EQ(g.xOffset, 8u);
    EXPECT_EQ(g.yOffset, 16u);
    EXPECT_EQ(g.xPadding, 3u);
    EXPECT_EQ(g.yPadding, 4u);

    // A trailer needs all 8 bytes, the type and then the height: 0x03B6 is 950.
    const Bytes trailer = {0, 0, 0, 1, 0, 0, 3, 0xB6};
    EXPECT_FALSE(Gvsp::ParseTrailer(std::span(trailer).first(7)));
    ASSERT_TRUE(Gvsp::ParseTrailer(trailer));
    EXPECT_EQ(Gvsp::ParseTrailer(trailer)->payloadType, Gvsp::kPayloadImage);
    EXPECT_EQ(Gvsp::ParseTrailer(trailer)->sizeY, 950u);
}
