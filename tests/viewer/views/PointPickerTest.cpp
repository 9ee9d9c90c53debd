// The picking functions that need no scene: nearest vertex, nearest to the eye, the pixel of
// a point and the projection without a camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ViewTestData.h"
#include "views/PointPicker.h"

using viewtest::kNaN;
using viewtest::makeFrame;
using viewtest::Pixel;

// The NaN vertex comes first on purpose: a search that began by taking index 0 as its best would
// keep it, because every comparison with NaN is false. Vertices 1 and 2 are both at distance 1
// from the origin, so the lower index must win.
TEST(PointPicker, NearestVertexFirstWinsAndNaNNever) {
    osg::ref_ptr<osg::Vec3Array> points = new osg::Vec3Array;
    points->push_back({kNaN, kNaN, kNaN});
    points->push_back({1, 0, 0});
    points->push_back({-1, 0, 0});
    points->push_back({0, 0, 5});
    EXPECT_EQ(PointPicker::nearestVertexIndex(0, 0, 0, *points), 1) << "first of equals";
    // Squared distances from (0, 0, 4) are 17 for vertices 1 and 2 and 1 for vertex 3.
    EXPECT_EQ(PointPicker::nearestVertexIndex(0, 0, 4, *points), 3);
    osg::ref_ptr<osg::Vec3Array> empty = new osg::Vec3Array;
    EXPECT_EQ(PointPicker::nearestVertexIndex(0, 0, 0, *empty), -1);
    osg::ref_ptr<osg::Vec3Array> onlyNaN = new osg::Vec3Array;
    onlyNaN->push_back({kNaN, 0, 0});
    EXPECT_EQ(PointPicker::nearestVertexIndex(0, 0, 0, *onlyNaN), -1);
}

TEST(PointPicker, NearestToTheReference) {
    const std::vector<osg::Vec3f> points = {{0, 0, 10}, {0, 0, 3}, {0, 0, -3}};
    // (0, 0, 3) and (0, 0, -3) tie at distance 3 from the origin, and the earlier one is expected.
    // From (0, 0, 9) the distances are 1, 6 and 12.
    EXPECT_EQ(PointPicker::nearestToReference(points, {0, 0, 0}), osg::Vec3f(0, 0, 3));
    EXPECT_EQ(PointPicker::nearestToReference(points, {0, 0, 9}), osg::Vec3f(0, 0, 10));
}

TEST(PointPicker, PixelOfAPointSkipsPixelsWithoutPoints) {
    // 4 x 3; pixels (0, 0) and (1, 0) have no point, so point 0 is pixel (2, 0).
    const DepthDataSetPtr data = makeFrame(4, 3, [](int c, int r) {
        if (r == 0 && c < 2) return Pixel{kNaN, kNaN, kNaN, 0};
        return Pixel{float(c), float(r), 100.0f, 0};
    });
    struct Case {
        osg::Vec3f point;
        unsigned column, row;
    };
    // The second and third points are not in the frame, so the nearest one decides: (3.2, 2.1,
    // 101) is closest to (3, 2, 100). Pixel (0, 1) holds the third valid point, index 2, although
    // its place in the full grid is 4, so the skipped pixels must be counted back in.
    for (const Case& c :
         {Case{{2, 0, 100}, 2, 0}, Case{{3.2f, 2.1f, 101}, 3, 2}, Case{{0, 1, 99}, 0, 1}}) {
        // 99 lies outside the 4 x 3 frame, so a call that returned true without setting both
        // outputs would fail.
        unsigned column = 99, row = 99;
        ASSERT_TRUE(PointPicker::pixelOfPoint(data, c.point, column, row));
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
    unsigned column = 0, row = 0;
    EXPECT_FALSE(PointPicker::pixelOfPoint(nullptr, {0, 0, 0}, column, row));
    const DepthDataSetPtr none = makeFrame(2, 2, [](int, int) {
        return Pixel{kNaN, kNaN, kNaN, 0};
    });
    EXPECT_FALSE(PointPicker::pixelOfPoint(none, {0, 0, 0}, column, row));
}

TEST(PointPicker, ProjectionWithoutACameraIsNaN) {
    osg::ref_ptr<osgGA::GUIEventAdapter> e = new osgGA::GUIEventAdapter;
    const auto [x, y] = PointPicker::projectToNormalized({0, 0, 0}, nullptr, *e);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(std::isnan(y));
}
