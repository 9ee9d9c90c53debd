// Images and depth data sets: strides and buffer sharing, the index map and compaction, the
// range maps and colours of a small frame with edge values, and the lazily derived products
// requested from many threads at once. No Qt: this test also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "datalayer/DepthDataSet.h"
#include "datalayer/Image.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A stride is the row's bytes rounded up to a multiple of four: 641 Mono16 pixels take 1282 bytes
// and get 1284, five Rgb8 pixels take 15 and get 16. A width of zero gives a stride of zero.
TEST(ImageTest, StrideRule) {
    struct Case {
        ImageFormat format;
        int width;
        int stride;
    } cases[] = {
        {ImageFormat::Mono16, 640, 1280}, {ImageFormat::Mono16, 641, 1284},
        {ImageFormat::Rgb8, 4, 12},       {ImageFormat::Rgb8, 5, 16},
        {ImageFormat::Mono8, 1, 4},       {ImageFormat::Rgba8, 3, 12},
        {ImageFormat::Mono8, 0, 0},
    };
    for (const Case& c : cases) {
        Image image(c.format, c.width, 3);
        EXPECT_EQ(image.stride(), c.stride) << c.width;
        // Runs over byteCount(), not over width times height, so the padding at the row ends must
        // be zero in a new image too.
        for (std::size_t i = 0; i < image.byteCount(); ++i)
            ASSERT_EQ(image.data()[i], 0);
    }
    // Undefined still answers with one channel of 8 bits, so size arithmetic on it gets no zero
    // factor.
    EXPECT_EQ(Image::channels(ImageFormat::Undefined), 1);
    EXPECT_EQ(Image::bitsPerChannel(ImageFormat::Undefined), 8);
}

TEST(ImageTest, CopiesShareAndKeepTheirPixels) {
    Image a(ImageFormat::Mono8, 4, 2);
    // The 7 marks the first buffer, so the checks below can tell kept pixels from cleared or
    // replaced ones.
    a.mutableData()[0] = 7;
    const std::uint8_t* first = a.data();
    // Same size while no copy exists: the buffer and its pixels stay.
    a.allocate(ImageFormat::Mono8, 4, 2);
    EXPECT_EQ(a.data(), first);
    EXPECT_EQ(a.data()[0], 7);

    Image copy = a;
    // Copying an Image copies no pixels: both objects point at the same buffer until one of them
    // needs its own.
    EXPECT_EQ(copy.data(), first);
    // Same size while a copy shares the buffer: a fresh one, the copy keeps its pixels.
    const std::uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    a.assign(source, ImageFormat::Mono8, 4, 2);
    EXPECT_NE(a.data(), first);
    EXPECT_EQ(copy.data()[0], 7);
    // The stride equals the packed width of 4 here, so source byte 5 (row 1, column 1) keeps its
    // offset.
    EXPECT_EQ(a.data()[5], 6);

    // Gives up only this object's hold on its pixels; the copy still reads its own afterwards.
    a.reset();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(a.format(), ImageFormat::Undefined);
    EXPECT_EQ(copy.data()[0], 7);
}

TEST(ImageTest, AssignKeepsFillBytesAndRejectsImpossibleSizes) {
    Image image(ImageFormat::Rgb8, 5, 2);  // stride 16, packed 15
    // Fills the padding as well as the pixels, which makes byte 15, the one fill byte of row 0,
    // recognisable after the assign.
    std::memset(image.mutableData(), 0xAB, image.byteCount());
    Image alone = image;  // give away the first buffer so assign must not rely on it
    alone.reset();
    // The source is packed, two rows of 15 bytes without padding, while the image's rows start 16
    // bytes apart.
    std::vector<std::uint8_t> source(30);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i);
    image.assign(source.data(), ImageFormat::Rgb8, 5, 2);
    // Byte 14 is the last pixel byte of row 0 and byte 15 its padding, which keeps 0xAB because
    // assign writes pixel bytes only. Source byte 15 starts row 1 and therefore lands at offset
    // 16. One copy of all 30 bytes would put it at 15 and shift the whole second row.
    EXPECT_EQ(image.data()[14], 14);
    EXPECT_EQ(image.data()[15], 0xAB);
    EXPECT_EQ(image.data()[16], 15);

    // A size whose buffer cannot exist fails before anything changes, and the next request
    // allocates again.
    EXPECT_THROW(image.allocate(ImageFormat::Mono16, INT_MAX, INT_MAX), std::bad_alloc);
    // The refused size needs nearly 2^63 bytes. Width and pixels must still describe the old 5 x 2
    // image, so the size fields may change only once the buffer is there.
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.data()[16], 15);
    image.allocate(ImageFormat::Mono8, 2, 2);
    EXPECT_FALSE(image.isNull());
}

// 4 x 2: invalid, at the minimum, at the maximum, beyond it, +inf, NaN x with finite z, below
// the minimum, the middle of the range.
struct Fixture {
    // Three floats per pixel, row by row. Only a NaN z makes a pixel invalid: pixels 5 and 7 have
    // a NaN in x or y and still count as points.
    std::vector<float> points = {
        0, 0, kNaN, 1,    2, 0,   0, 0, 13325, 0, 0,    20000,
        0, 0, kInf, kNaN, 1, 100, 3, 4, -5,    0, kNaN, 6662.5f,
    };
    // High and low bytes differ on purpose: 0x00FF must give level 0 and 0x0100 level 1 where only
    // the high byte counts.
    std::vector<std::uint16_t> intensity = {0x0100, 0x0200, 0x0300, 0xFF00,
                                            0x1234, 0x00FF, 0x8000, 0xFFFF};
    DepthDataSetPtr make(float minimum = 0, float maximum = 13325) {
        return DepthDataSetPtr(
            new DepthDataSet(4, 2, intensity.data(), nullptr, points.data(), minimum, maximum));
    }
};

TEST(DepthDataSetTest, IndexMapAndCompaction) {
    Fixture f;
    const auto set = f.make();
    // One entry per pixel: the pixel's place in the compacted point list, or 0xFFFFFFFF where
    // there is no point. Pixel 0 is invalid, so every later pixel sits one place lower in the
    // list.
    const std::vector<std::uint32_t> expected = {0xFFFFFFFFu, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(*set->indexMap(), expected);
    ASSERT_EQ(set->points()->size(), 7u);
    EXPECT_EQ((*set->points())[1].z(), 13325.0f);
    EXPECT_TRUE(std::isnan((*set->points())[4].x()));
    // The way back from list to frame: point 0 came from pixel 1. There are seven points, so index
    // 7 is one past the end and gives -1.
    EXPECT_EQ(set->pixelIndexOfPoint(0), 1);
    EXPECT_EQ(set->pixelIndexOfPoint(7), -1);
    EXPECT_TRUE(std::isnan(set->point(0, 0).z()));
    // Column 4 is outside the frame. Without a check on the column, 0 * 4 + 4 would read the first
    // pixel of row 1, whose z is +inf.
    EXPECT_TRUE(std::isnan(set->point(4, 0).z()));
    EXPECT_EQ(set->point(3, 1).z(), 6662.5f);
    EXPECT_FLOAT_EQ(set->distance(1, 0), std::sqrt(5.0f));
    EXPECT_EQ(set->intensity(3, 0), 0xFF00);
    // Row 2 does not exist; a position outside the frame reads as 0xFFFF.
    EXPECT_EQ(set->intensity(0, 2), 0xFFFF);
    // The set was made without a confidence buffer, and the answer is then 0xFFFF too.
    EXPECT_EQ(set->confidence(0, 0), 0xFFFF);
    // Start values outside the 4 x 2 frame, so a call that returns true without writing them is
    // noticed.
    unsigned column = 9, row = 9;
    // The argument is a pixel index, not a point index: 6 = 1 * 4 + 2 gives column 2, row 1. Taken
    // as a point it would be pixel 7, in column 3.
    EXPECT_TRUE(set->pixelPosition(6, column, row));
    EXPECT_EQ(column, 2u);
    EXPECT_EQ(row, 1u);

    std::vector<float> none(3 * 8, kNaN);
    DepthDataSet empty(4, 2, nullptr, nullptr, none.data(), 0, 100);
    EXPECT_TRUE(empty.points()->empty());
    EXPECT_EQ(empty.indexMap()->size(), 8u);
    // With no points the colour arrays are null rather than empty, so callers must test the
    // pointer. The missing intensity is not the cause: a set with points but no intensity still
    // gets colours, as PointColours shows.
    EXPECT_FALSE(empty.intensityColors());
    EXPECT_FALSE(empty.depthColors(false));
    const Image gray = empty.rangeMapGray(false);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(gray.data()[i], 0);
}

TEST(DepthDataSetTest, RangeMapsOfEdgeValues) {
    Fixture f;
    const auto set = f.make();
    const Image gray = set->rangeMapGray(false);
    ASSERT_EQ(gray.format(), ImageFormat::Mono8);
    // invalid, min, max (single-precision scale leaves 254), beyond, +inf, z 100, below, mid
    const int expectedGray[8] = {0, 0, 254, 255, 255, 1, 0, 127};
    // Values are cut, not rounded: z 100 gives 100 * 255 / 13325 = 1.91, shown as 1, and the
    // middle gives 127.5, shown as 127.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(gray.data()[(i / 4) * gray.stride() + i % 4], expectedGray[i]) << i;

    const Image gray16 = set->rangeMapGray16(false);
    std::uint16_t beyond;
    // Offset 6 is column 3 of row 0 at two bytes per pixel. The copy reads the value without
    // casting the byte pointer.
    std::memcpy(&beyond, gray16.data() + 6, 2);
    EXPECT_EQ(beyond, 65535);

    const Image color = set->rangeMapColor(false);
    // Colours come from the 16-bit scale: z 100 gives 100 * 65535 / 13325 = 491, which is red with
    // a green of 7. The minimum scales to 0 and is black, just like an invalid pixel.
    const std::uint8_t expectedColor[8][3] = {{0, 0, 0},   {0, 0, 0},   {0, 0, 255}, {0, 0, 255},
                                              {0, 0, 255}, {255, 7, 0}, {0, 0, 0},   {0, 255, 0}};
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t* px = color.data() + (i / 4) * color.stride() + 3 * (i % 4);
        EXPECT_EQ(px[0], expectedColor[i][0]) << i;
        EXPECT_EQ(px[1], expectedColor[i][1]) << i;
        EXPECT_EQ(px[2], expectedColor[i][2]) << i;
    }

    // Radial: NaN x gives a NaN distance, shown black; the point below the minimum in z lies
    // 7.07 away, a fraction of a gray step.
    const Image radial = set->rangeMapGray(true);
    EXPECT_EQ(radial.data()[gray.stride() + 1], 0);
    EXPECT_EQ(radial.data()[gray.stride() + 2], 0);
}

TEST(DepthDataSetTest, ScaleAndRampTable) {
    struct Case {
        float d, min, max;
        std::uint32_t top, expected;
    } cases[] = {
        {50, 0, 100, 255, 127},        {-1, 0, 100, 255, 0},        {kNaN, 0, 100, 255, 0},
        {-kInf, 0, 100, 255, 0},       {kInf, 0, 100, 255, 255},    {5e30f, 0, 100, 65535, 65535},
        {10, 100, 100, 255, 255},      {10, 100, 50, 65535, 65535}, {10, kNaN, 50, 255, 255},
        {1e-30f, 0, 1e-40f, 255, 255},
    };
    // Order of the rules: NaN and -inf give 0, and large values are limited to the top before they
    // could overflow the integer. A range that is empty, reversed or has a NaN bound gives the
    // top, even for 10 below a minimum of 100. In the last case 255 / 1e-40 is beyond the largest
    // float, and the result is again the top.
    for (const Case& c : cases)
        EXPECT_EQ(DepthDataSet::scaledValue(c.d, c.min, c.max, c.top), c.expected)
            << c.d << " " << c.min << " " << c.max;

    struct Ramp {
        std::uint32_t v;
        std::uint8_t r, g, b;
    } ramps[] = {{0, 0, 0, 0},         {1, 255, 0, 0},       {63, 255, 0, 0},
                 {64, 255, 1, 0},      {16383, 255, 255, 0}, {32767, 0, 255, 0},
                 {49151, 0, 255, 255}, {65535, 0, 0, 255}};
    // Zero alone is black; from 1 on the ramp runs red, yellow, green, cyan, blue, with a corner
    // at each quarter. In the first quarter green rises by one every 64 values: 63 still has 0, 64
    // has 1 and 16383 has 255.
    for (const Ramp& r : ramps) {
        std::uint8_t rgb[3];
        DepthDataSet::rampColor(r.v, rgb);
        EXPECT_EQ(rgb[0], r.r) << r.v;
        EXPECT_EQ(rgb[1], r.g) << r.v;
        EXPECT_EQ(rgb[2], r.b) << r.v;
    }
}

TEST(DepthDataSetTest, PointColours) {
    Fixture f;
    const auto set = f.make();
    const auto gray = set->intensityColors();
    ASSERT_EQ(gray->size(), 7u);
    // Valid pixels 1..7: intensity >> 8 over 255.
    const int levels[7] = {0x02, 0x03, 0xFF, 0x12, 0x00, 0x80, 0xFF};
    // Colours follow the compacted list, so entry 0 belongs to pixel 1 (0x0200, level 2) and entry
    // 4 to pixel 5 (0x00FF, level 0).
    for (int i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ((*gray)[i].r(), levels[i] * (1.0f / 255.0f)) << i;
        EXPECT_EQ((*gray)[i].a(), 1.0f);
    }
    const auto depth = set->depthColors(false);
    ASSERT_EQ(depth->size(), 7u);
    // Point 1 is pixel 2 at the maximum, hence blue; point 6 is pixel 7 in the middle of the
    // range, hence green.
    EXPECT_EQ((*depth)[1], osg::Vec4(0, 0, 1, 1));
    EXPECT_EQ((*depth)[6], osg::Vec4(0, 1, 0, 1));

    DepthDataSet noIntensity(4, 2, nullptr, nullptr, f.points.data(), 0, 13325);
    // Without intensities the points get a fixed gray of 200 / 255 instead of no colours.
    EXPECT_FLOAT_EQ((*noIntensity.intensityColors())[0].g(), 200.0f / 255.0f);
}

// The fast fills against the rule they implement, value by value (scaledValue, rangeValue and
// rampColor per pixel, as the maps were first computed), bit for bit: edge values of the
// range and of the point under every depth range, degenerate ones included, in z and radial.
TEST(DepthDataSetTest, ProductsFollowThePerPixelRuleBitForBit) {
    // Finite in itself, but the point (big, big, 1) lies about 4.2e38 away, beyond the largest
    // float, so its radial distance overflows while its z stays ordinary.
    const float big = 3e38f;
    const float pointValues[][3] = {
        {0, 0, kNaN},   {1, 2, 0},         {0, 0, 13325},      {0, 0, 20000},       {0, 0, kInf},
        {kNaN, 1, 100}, {3, 4, -5},        {0, kNaN, 6662.5f}, {0, 0, -kInf},       {big, big, 1},
        {0, 0, 1e-30f}, {-2, 1, 13324.9f}, {0, 0, 0.5f},       {1, 1, 13325.0001f}, {5, 5, kNaN},
        {-kInf, 0, 7},  {0, 0, 1e-45f},    {0, 0, -0.0f},      {7, 8, 9},           {0, 0, 65535}};
    // Five columns make every map's rows need padding: strides of 8, 12 and 16 bytes for 5, 10 and
    // 15 bytes of pixels. A fill that ignores the stride fails from row 1 on. The table above must
    // hold kW * kH points.
    constexpr int kW = 5, kH = 4;
    std::vector<float> points;
    std::vector<std::uint16_t> intensity;
    for (int i = 0; i < kW * kH; ++i) {
        points.insert(points.end(), pointValues[i], pointValues[i] + 3);
        intensity.push_back(static_cast<std::uint16_t>(0x3B7 * i + 0x80));
    }
    struct Range {
        float minimum, maximum;
    } ranges[] = {{0, 13325},  {100, 100},         {100, 50},  {kNaN, 50},
                  {0, kNaN},   {0, 1e-40f},        {-kInf, 5}, {0, kInf},
                  {-5, 3e38f}, {6662.5f, 6662.6f}, {1, 2},     {-1e-30f, 1e-30f}};
    for (const Range& r : ranges) {
        // The range is fixed when a set is made, so each range needs a set of its own.
        DepthDataSet set(kW, kH, intensity.data(), nullptr, points.data(), r.minimum, r.maximum);
        for (const bool radial : {false, true}) {
            const std::string what = std::to_string(r.minimum) + ".." + std::to_string(r.maximum) +
                                     (radial ? " radial" : " z");
            const Image gray = set.rangeMapGray(radial);
            const Image gray16 = set.rangeMapGray16(radial);
            const Image color = set.rangeMapColor(radial);
            const auto depth = set.depthColors(radial);
            // Position in the compacted list; it advances only for pixels with a valid z, while i
            // counts all pixels.
            std::size_t k = 0;
            for (int i = 0; i < kW * kH; ++i) {
                const int row = i / kW, column = i % kW;
                std::uint32_t v8 = 0, v16 = 0;
                // Validity is decided by z, not by the distance: a point with NaN x has a NaN
                // radial distance and scales to 0, but keeps its entry in the colour list.
                if (!std::isnan(pointValues[i][2])) {
                    const float d = DepthDataSet::rangeValue(
                        osg::Vec3f(pointValues[i][0], pointValues[i][1], pointValues[i][2]),
                        radial);
                    v8 = DepthDataSet::scaledValue(d, r.minimum, r.maximum, 255);
                    v16 = DepthDataSet::scaledValue(d, r.minimum, r.maximum, 65535);
                }
                std::uint8_t rgb[3];
                // The ramp takes the 16-bit value; the 8-bit one would be too coarse and lie in
                // the wrong part of the ramp.
                DepthDataSet::rampColor(v16, rgb);
                ASSERT_EQ(gray.data()[row * gray.stride() + column], v8) << what << " " << i;
                std::uint16_t g16;
                std::memcpy(&g16, gray16.data() + row * gray16.stride() + 2 * column, 2);
                ASSERT_EQ(g16, v16) << what << " " << i;
                const std::uint8_t* px = color.data() + row * color.stride() + 3 * column;
                ASSERT_EQ(std::memcmp(px, rgb, 3), 0) << what << " " << i;
                if (std::isnan(pointValues[i][2])) continue;
                // Multiplies by the rounded reciprocal instead of dividing by 255: the two can
                // differ in the last bit, and the comparison below is by bytes.
                const osg::Vec4 expected(rgb[0] * (1.0f / 255.0f), rgb[1] * (1.0f / 255.0f),
                                         rgb[2] * (1.0f / 255.0f), 1.0f);
                ASSERT_LT(k, depth->size()) << what;
                ASSERT_EQ(std::memcmp(&(*depth)[k], &expected, sizeof expected), 0)
                    << what << " " << i;
                ++k;
            }
            // Catches surplus entries, which the loop itself would not reach.
            EXPECT_EQ(k, depth->size()) << what;
        }
        const auto colors = set.intensityColors();
        std::size_t k = 0;
        for (int i = 0; i < kW * kH; ++i) {
            if (std::isnan(pointValues[i][2])) continue;
            const float g = static_cast<float>(intensity[i] >> 8) * (1.0f / 255.0f);
            const osg::Vec4 expected(g, g, g, 1.0f);
            ASSERT_EQ(std::memcmp(&(*colors)[k++], &expected, sizeof expected), 0) << i;
        }
        EXPECT_EQ(k, colors->size());
    }
}

// All products from 8 threads at once: each is computed once, and every thread gets the same
// shared result.
TEST(DepthDataSetTest, ProductsFromManyThreadsAreComputedOnce) {
    std::vector<float> points(3 * 64 * 48);
    for (std::size_t i = 0; i < points.size() / 3; ++i) {
        points[3 * i] = static_cast<float>(i % 64);
        points[3 * i + 1] = static_cast<float>(i / 64);
        // Pixels 0, 7, 14 and so on are invalid, and the last values, up to 3071, exceed the
        // maximum of 3000, so gaps and limiting both occur.
        points[3 * i + 2] = i % 7 == 0 ? kNaN : static_cast<float>(i);
    }
    std::vector<std::uint16_t> intensity(64 * 48, 0x4321);
    DepthDataSetPtr set(
        new DepthDataSet(64, 48, intensity.data(), nullptr, points.data(), 0, 3000));
    struct Seen {
        const void* pointers[12] = {};
    };
    // Sized before any thread starts and indexed by thread number, so the threads write to
    // separate elements and need no lock.
    std::vector<Seen> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes it; set and seen are
        // captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Each thread starts at another product, so requests overlap in every order.
                for (int k = 0; k < 12; ++k) {
                    // Thread 3, for example, asks for 3, 4, ... 11, 0, 1, 2. Half of the number
                    // selects the product, and an odd number its radial variant.
                    const int which = (k + t) % 12;
                    const bool radial = which % 2 == 1;
                    const void* p = nullptr;
                    switch (which / 2) {
                        case 0:
                            // Only the address is kept, for comparison; it is not read through
                            // later.
                            p = set->rangeMapGray(radial).data();
                            break;
                        case 1:
                            p = set->rangeMapGray16(radial).data();
                            break;
                        case 2:
                            p = set->rangeMapColor(radial).data();
                            break;
                        case 3:
                            p = set->depthColors(radial).get();
                            break;
                        case 4:
                            p = radial ? static_cast<const void*>(set->distances().get())
                                       : static_cast<const void*>(set->intensityColors().get());
                            break;
                        case 5:
                            // Column 5 of row 2 is pixel 133 = 19 * 7, an invalid one: its NaN
                            // fails the comparison and slot 10 stays null in every thread. Column
                            // 3 is pixel 131 with z 131, so slot 11 gets the shared point list.
                            p = set->point(radial ? 3 : 5, 2).z() > 0 ? set->points().get()
                                                                      : nullptr;
                            break;
                    }
                    seen[t].pointers[which] = p;
                }
            }
        });
    }
    // The results and counters may be read only after all threads have ended; joining also makes
    // their writes visible here.
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < 8; ++t)
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(seen[t].pointers[k], seen[0].pointers[k]) << k;
    const auto counts = set->computeCounts();
    // Equal addresses alone would not reveal a result that was computed twice and then dropped;
    // the counters do.
    for (int count : {counts.distances, counts.intensityColors, counts.depthColorsZ,
                      counts.depthColorsRadial, counts.grayZ, counts.gray16Z, counts.colorZ,
                      counts.grayRadial, counts.gray16Radial, counts.colorRadial})
        EXPECT_EQ(count, 1);
}

}  // namespace
