// The synthetic scene: known answers computed outside the code (plane, sphere, holes, range
// limit, radial mode) and the block-id stamp that makes frames reproducible.
#include "camsim_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(Scene, KnownRanges) {
    camsim_scene s;
    camsim_scene_default(&s);
    struct Case {
        const char* name;
        uint32_t j, i;
        int rectified;
        double limit;
        uint16_t r;
    } cases[] = {
        // z = 2000 - sqrt(400^2 - 200^2) on the optical axis: 1653.59 mm
        {"sphere on the axis", 320, 240, 1, 10000, 10837},
        {"plane at 3000 mm", 100, 240, 1, 10000, 19661},
        {"plane, radial distance", 100, 240, 0, 10000, 20900},
        {"dead column", 3, 100, 1, 10000, 0},
        {"hole", 640 - 64 + 5, 40, 1, 10000, 0},
        {"beside the hole", 640 - 64 + 5, 70, 1, 10000, 19661},
        {"plane beyond the limit", 100, 240, 1, 1500, 0},
        {"sphere beyond the limit", 320, 240, 1, 1500, 0},
    };
    for (const auto& c : cases) {
        s.rectified = c.rectified;
        s.range_limit_mm = c.limit;
        EXPECT_EQ(camsim_range_at(&s, c.j, c.i), c.r) << c.name;
    }
}

TEST(Scene, PointsBackProjectOntoTheGeometry) {
    // What a host computes from the range values lies on the plane or the sphere.
    camsim_scene s;
    camsim_scene_default(&s);
    int plane = 0, sphere = 0;
    for (uint32_t i = 0; i < s.height; i += 7) {
        for (uint32_t j = 0; j < s.width; j += 7) {
            uint16_t r = camsim_range_at(&s, j, i);
            if (r == 0) continue;
            double z = r * 10000.0 / 65535.0;
            double x = z * (j - s.cx) / s.fx, y = z * (i - s.cy) / s.fy;
            double toSphere = std::sqrt((x - 200) * (x - 200) + y * y + (z - 2000) * (z - 2000));
            if (std::fabs(z - 3000) < 0.2)
                ++plane;
            else {
                EXPECT_NEAR(toSphere, 400.0, 0.5) << j << "," << i;
                ++sphere;
            }
        }
    }
    EXPECT_GT(plane, 1000);
    EXPECT_GT(sphere, 100);
}

TEST(Scene, FramesFollowTheirBlockId) {
    camsim_scene s;
    camsim_scene_default(&s);
    s.width = 64;
    s.height = 48;
    std::vector<uint8_t> a(camsim_frame_size(&s)), b(a.size()), c(a.size());
    camsim_fill_frame(&s, 0x0123456789ABCDEFull, a.data());
    camsim_fill_frame(&s, 0x0123456789ABCDEFull, b.data());
    camsim_fill_frame(&s, 2, c.data());
    EXPECT_EQ(a, b);
    size_t half = a.size() / 2;
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + half, c.begin()));  // same range rows
    EXPECT_NE(a, c);
    // The intensity half starts with the block id, least significant word first, little-endian.
    const uint8_t stamp[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_TRUE(std::equal(stamp, stamp + 8, a.begin() + half));
    // Without a measurement only the pattern term remains: (j + 3 i + 5 s) & 0x3FF.
    const unsigned sBlock2 = 2, j = 2, i = 10;
    unsigned expect = (j + 3 * i + 5 * sBlock2) & 0x3FF;
    EXPECT_EQ(c[half + 2 * (i * 64 + j)], expect & 0xFF);
    EXPECT_EQ(c[half + 2 * (i * 64 + j) + 1], expect >> 8);
}
