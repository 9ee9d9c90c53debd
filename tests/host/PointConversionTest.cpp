// The range-to-point conversion against answers computed outside the code (float32 arithmetic
// step by step: the reciprocal of the focal length, the factor, the scaled range, the
// products), and the vector path against the scalar definition, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "host/PointConversion.h"
#include "host/RayTables.h"

using namespace rg::host;

namespace {

std::vector<ConversionPath> SupportedPaths() {
    std::vector<ConversionPath> paths;
    for (ConversionPath p : {ConversionPath::kScalar, ConversionPath::kAvx2}) {
        if (ConversionPathSupported(p)) paths.push_back(p);
    }
    return paths;
}

CameraIntrinsics Lens(float cx, float cy, float fx, float fy, uint32_t w, uint32_t h) {
    CameraIntrinsics in;
    in.cx = cx;
    in.cy = cy;
    in.fx = fx;
    in.fy = fy;
    in.width = w;
    in.height = h;
    return in;
}

uint32_t FloatBits(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct KnownAnswer {
    CameraIntrinsics lens;
    uint32_t column, row;
    uint16_t range;
    uint32_t x, y, z;
};

const CameraIntrinsics kDefault;
const CameraIntrinsics kHalf = Lens(159.75f, 119.25f, 305.5f, 301.25f, 320, 240);
const CameraIntrinsics kOdd = Lens(-3.5f, 1000.0f, 0.001f, 2e6f, 643, 9);
const CameraIntrinsics kLarge = Lens(400.123f, 300.987f, 750.5f, 749.25f, 800, 600);

const KnownAnswer kKnownAnswers[] = {
    {kDefault, 0, 0, 1, 0xBDA3EFDA, 0xBD75E7C8, 0x3E1C409C},
    {kDefault, 0, 0, 65535, 0xC5A3EF36, 0xC575E6D2, 0x461C4000},
    {kDefault, 639, 479, 1, 0x3DA36CB4, 0x3D74E17A, 0x3E1C409C},
    {kDefault, 0, 0, 0, 0x7FC00000, 0x7FC00000, 0x7FC00000},
    {kDefault, 320, 240, 12345, 0x00000000, 0x00000000, 0x44EB773D},  // the principal point
    {kDefault, 319, 241, 4000, 0xBF801363, 0x3F801363, 0x44189719},
    {kDefault, 100, 50, 32768, 0xC4E169CC, 0xC4C2ACD3, 0x459C409C},
    {kDefault, 639, 0, 65535, 0x45A36C11, 0xC575E6D2, 0x461C4000},
    {kDefault, 0, 479, 2, 0xBE23EFDA, 0x3DF4E17A, 0x3E9C409C},
    {kDefault, 17, 333, 54321, 0xC580AA00, 0x449DF6BC, 0x4601836A},
    {kDefault, 639, 479, 0, 0x7FC00000, 0x7FC00000, 0x7FC00000},
    {kHalf, 0, 0, 1000, 0xC29F953A, 0xC2719C9B, 0x43189719},
    {kHalf, 319, 239, 65535, 0x45A2E621, 0x457871A9, 0x461C4000},
    {kHalf, 160, 120, 7, 0x3A6522D6, 0x3B2E46CB, 0x3F88B889},
    {kOdd, 5, 7, 30000, 0x4C146E89, 0xC0117611, 0x458F0DA7},
    {kLarge, 799, 599, 65534, 0x45A615E3, 0x457896C7, 0x461C3F64},
};

TEST(PointConversion, KnownAnswersOnEveryPath) {
    for (ConversionPath path : SupportedPaths()) {
        for (const KnownAnswer& c : kKnownAnswers) {
            SCOPED_TRACE(testing::Message()
                         << ConversionPathName(path) << " column " << c.column << " row " << c.row
                         << " range " << c.range << " width " << c.lens.width);
            RayTables tables;
            tables.Build(c.lens);
            const size_t pixels = size_t{c.lens.width} * c.lens.height;
            // Neighbours carry other values, so a pixel read from the wrong place shows.
            std::vector<uint8_t> range(2 * pixels, 0x5A);
            const size_t k = size_t{c.row} * c.lens.width + c.column;
            range[2 * k] = static_cast<uint8_t>(c.range);
            range[2 * k + 1] = static_cast<uint8_t>(c.range >> 8);
            std::vector<uint8_t> points(12 * pixels);
            ConvertRangeToPoints(path, tables, range.data(), points.data());
            const uint8_t* p = points.data() + 12 * k;
            EXPECT_EQ(FloatBits(p), c.x);
            EXPECT_EQ(FloatBits(p + 4), c.y);
            EXPECT_EQ(FloatBits(p + 8), c.z);
        }
    }
}

// Every range value that matters at the edges, at every column position within a vector step,
// through unaligned input and output, for sizes that leave a scalar tail in every row.
TEST(PointConversion, VectorPathIsBitIdenticalToScalar) {
    if (!ConversionPathSupported(ConversionPath::kAvx2)) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    const CameraIntrinsics lenses[] = {
        kDefault,
        kHalf,
        kOdd,
        kLarge,
        Lens(0.5f, -0.5f, 1e-36f, -3.0f, 17, 5),  // points overflow to infinity
        Lens(1e30f, -1e30f, 1.0f, 1.0f, 8, 3),    // rows of exactly one step
        Lens(2.0f, 2.0f, 1e37f, 1e-37f, 7, 4),    // no full step; tiny and huge factors
    };
    std::mt19937 rng(16);
    const uint16_t edges[] = {0, 1, 2, 3, 255, 256, 32767, 32768, 65533, 65534, 65535};
    for (const CameraIntrinsics& lens : lenses) {
        SCOPED_TRACE(testing::Message() << lens.width << " x " << lens.height);
        RayTables tables;
        tables.Build(lens);
        const size_t pixels = size_t{lens.width} * lens.height;
        std::vector<uint8_t> range(2 * pixels + 1);
        for (size_t k = 0; k < pixels; ++k) {
            const uint16_t r =
                (k % 3 == 0) ? edges[(k / 3) % std::size(edges)] : static_cast<uint16_t>(rng());
            range[1 + 2 * k] = static_cast<uint8_t>(r);
            range[2 + 2 * k] = static_cast<uint8_t>(r >> 8);
        }
        std::vector<uint8_t> scalar(12 * pixels + 3, 0xEE);
        std::vector<uint8_t> vector(12 * pixels + 3, 0xEE);
        ConvertRangeToPoints(ConversionPath::kScalar, tables, range.data() + 1, scalar.data() + 3);
        ConvertRangeToPoints(ConversionPath::kAvx2, tables, range.data() + 1, vector.data() + 3);
        EXPECT_EQ(0, std::memcmp(scalar.data(), vector.data(), scalar.size()));
        for (size_t k = 0; k < pixels; ++k) {
            if (std::memcmp(scalar.data() + 3 + 12 * k, vector.data() + 3 + 12 * k, 12) != 0) {
                ADD_FAILURE() << "first difference at pixel " << k;
                break;
            }
        }
    }
}

TEST(PointConversion, TablesFollowTheLens) {
    RayTables tables;
    tables.Build(kHalf);
    ASSERT_EQ(tables.Width(), 320u);
    ASSERT_EQ(tables.Height(), 240u);
    // Outside answers: ((float)j - cx) * (1.0f / fx) and the same for rows.
    EXPECT_EQ(std::bit_cast<uint32_t>(tables.ColumnX()[0]), 0xBF05DDA5u);
    EXPECT_EQ(std::bit_cast<uint32_t>(tables.ColumnX()[319]), 0x3F057262u);
    EXPECT_EQ(std::bit_cast<uint32_t>(tables.RowY()[0]), 0xBECAACEFu);
    EXPECT_EQ(std::bit_cast<uint32_t>(tables.RowY()[239]), 0x3ECB867Bu);
}

}  // namespace
