// Register codec: byte order x sign x length x bit range, and IEEE floats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/RegisterCodec.h"

namespace codec = GenApi::Engine::Codec;

namespace {

// One row drives both directions: bytes are in memory order, and value is what the bit range
// decodes to. Bits outside the range must be zero in bytes, because the encode check starts from a
// zeroed buffer and compares the whole register.
struct CodecIntCase {
    std::vector<uint8_t> bytes;
    bool little;
    bool isSigned;
    // Either order is accepted: the big-endian rows use 0, 31 as well as 31, 16, and the loop
    // sorts the converted positions.
    unsigned describedLsb, describedMsb;  // as written in the description
    int64_t value;
};

TEST(RegisterCodecTest, DecodeAndEncodeFields) {
    const CodecIntCase cases[] = {
        // whole registers
        {{0x01}, true, false, 0, 7, 1},
        {{0xff}, true, true, 0, 7, -1},
        {{0xff}, true, false, 0, 7, 255},
        {{0x34, 0x12}, true, false, 0, 15, 0x1234},
        {{0x12, 0x34}, false, false, 0, 15, 0x1234},
        {{0x00, 0x80}, true, true, 0, 15, -32768},
        {{0x78, 0x56, 0x34, 0x12}, true, false, 0, 31, 0x12345678},
        {{0x12, 0x34, 0x56, 0x78}, false, false, 0, 31, 0x12345678},
        {{0xfe, 0xff, 0xff, 0xff}, true, true, 0, 31, -2},
        {{0xfe, 0xff, 0xff, 0xff}, true, false, 0, 31, 0xfffffffe},
        {{0x01, 0, 0, 0, 0, 0, 0, 0x80},
         true,
         true,
         0,
         63,
         std::numeric_limits<int64_t>::min() + 1},
        {{0x80, 0, 0, 0, 0, 0, 0, 0x01},
         false,
         true,
         0,
         63,
         std::numeric_limits<int64_t>::min() + 1},
        {{0x01, 0x02, 0x03}, false, false, 0, 23, 0x010203},
        // little-endian bit fields count from the least significant bit
        {{0x08, 0, 0, 0}, true, false, 3, 3, 1},
        {{0x00, 0xab, 0, 0}, true, false, 8, 15, 0xab},
        {{0x00, 0xff, 0, 0}, true, true, 8, 15, -1},
        {{0x00, 0x00, 0x0f, 0x00}, true, false, 16, 19, 0xf},
        // big-endian bit fields count from the most significant bit
        {{0x80, 0, 0, 0}, false, false, 0, 0, 1},
        {{0x00, 0x00, 0xff, 0xfe}, false, true, 31, 16, -2},      // bits 16..31 = low half
        {{0x12, 0x34, 0x00, 0x00}, false, false, 15, 0, 0x1234},  // bits 0..15 = high half
        {{0x00, 0x01, 0x00, 0x00}, false, false, 15, 15, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CodecIntCase& c = cases[i];
        const size_t len = c.bytes.size();
        // Little-endian positions pass through unchanged, while big-endian ones are mirrored
        // within the register. For 4 bytes, described bits 31 and 16 become 0 and 15, so 00 00 ff
        // fe yields the low half 0xfffe, which is -2 when signed.
        const unsigned a = codec::BitFromLsb(c.describedLsb, len, c.little);
        const unsigned b = codec::BitFromLsb(c.describedMsb, len, c.little);
        const unsigned lsb = std::min(a, b), msb = std::max(a, b);
        EXPECT_EQ(codec::DecodeInt(c.bytes.data(), len, c.little, c.isSigned, lsb, msb), c.value)
            << "case " << i;
        // Encoding into zeroed bytes gives the same bytes back (the other bits are zero).
        std::vector<uint8_t> out(len, 0);
        // A negative value has its upper bits set, so it must be cut to the field: -1 into bits
        // 8..15 may change byte 1 only.
        codec::EncodeInt(out.data(), len, c.little, c.value, lsb, msb);
        EXPECT_EQ(out, c.bytes) << "case " << i;
    }
}

TEST(RegisterCodecTest, EncodeKeepsNeighbouringBits) {
    std::vector<uint8_t> reg = {0xff, 0xff, 0xff, 0xff};
    codec::EncodeInt(reg.data(), 4, true, 0, 8, 15);
    EXPECT_EQ(reg, (std::vector<uint8_t>{0xff, 0x00, 0xff, 0xff}));
    // EncodeInt takes positions already counted from the least significant bit, for both byte
    // orders. Big-endian byte 0 holds bits 24..31, so bits 28..31 are its upper nibble and 0xff
    // becomes 0x5f. The zero in byte 1 left by the previous call must survive.
    codec::EncodeInt(reg.data(), 4, false, 0x5, 28, 31);  // big-endian bits 0..3 from the top
    EXPECT_EQ(reg, (std::vector<uint8_t>{0x5f, 0x00, 0xff, 0xff}));
}

TEST(RegisterCodecTest, FieldRanges) {
    struct Case {
        unsigned bits;
        bool isSigned;
        int64_t min, max;
    };
    const Case cases[] = {
        {1, false, 0, 1},
        {8, false, 0, 255},
        {8, true, -128, 127},
        {16, true, -32768, 32767},
        {32, false, 0, 4294967295LL},
        {64, true, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
        {64, false, 0, std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codec::FieldMin(c.bits, c.isSigned), c.min) << c.bits;
        EXPECT_EQ(codec::FieldMax(c.bits, c.isSigned), c.max) << c.bits;
    }
}

TEST(RegisterCodecTest, Floats) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool little;
        double value;
    };
    // The byte count selects single or double precision. Comparisons are exact, so a 4-byte row
    // needs a value that single precision holds exactly: 0xc1200000 is -1.25 * 2^3 = -10. The pi
    // row needs all 8 bytes.
    const Case cases[] = {
        {{0x00, 0x00, 0x80, 0x3f}, true, 1.0},
        {{0x3f, 0x80, 0x00, 0x00}, false, 1.0},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f}, true, 1.0},
        {{0xc0, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18}, false, -3.141592653589793},
        {{0x00, 0x00, 0x20, 0xc1}, true, -10.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codec::DecodeFloat(c.bytes.data(), c.bytes.size(), c.little), c.value);
        std::vector<uint8_t> out(c.bytes.size());
        codec::EncodeFloat(out.data(), out.size(), c.little, c.value);
        EXPECT_EQ(out, c.bytes);
    }
}

}  // namespace
