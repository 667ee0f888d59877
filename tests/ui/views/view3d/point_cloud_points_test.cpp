// The 3D view's per-frame arrays: millimetres to metres over the whole float
// array (NaN kept, nothing written past the last point) and the texture
// corner of every grid point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "point_cloud_points.h"

namespace {

using orvantis::fill_corner_texture_coordinates;
using orvantis::points_to_metres;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts of 1 to 9 points cover every tail of the eight-lane loop.
TEST(PointCloudPoints, MillimetresBecomeMetresForEveryCountAndNaNStays) {
    for (size_t count = 0; count <= 9; ++count) {
        SCOPED_TRACE(count);
        std::vector<QX_VECT_3F> mm;
        for (size_t k = 0; k < count; ++k) mm.push_back({1000.0f * k, -3.0f * k, 2000.0f + k});
        if (count > 2) mm[1].z = kNaN;
        // Sized exactly by the call: a write past the last point is a heap
        // overflow that the sanitizer build reports.
        std::vector<QX_VECT_3F> metres;
        points_to_metres(mm, metres);
        ASSERT_EQ(metres.size(), count);
        for (size_t k = 0; k < count; ++k) {
            EXPECT_EQ(metres[k].x, mm[k].x / 1000.0f);
            EXPECT_EQ(metres[k].y, mm[k].y / 1000.0f);
            if (std::isnan(mm[k].z)) {
                EXPECT_TRUE(std::isnan(metres[k].z));
            } else {
                EXPECT_EQ(metres[k].z, mm[k].z / 1000.0f);
            }
        }
    }
    const std::vector<QX_VECT_3F> one = {{1000, 0, 2000}};
    std::vector<QX_VECT_3F> out;
    points_to_metres(one, out);
    EXPECT_EQ(out[0].x, 1.0f);
    EXPECT_EQ(out[0].y, 0.0f);
    EXPECT_EQ(out[0].z, 2.0f);
}

TEST(PointCloudPoints, EachPointTakesItsPixelsLowerRightCorner) {
    std::vector<float> coords;
    fill_corner_texture_coordinates(640, 480, coords);
    ASSERT_EQ(coords.size(), 2u * 640 * 480);
    struct Case {
        int c, r;
        float s, t;
    };
    for (const Case& p : {Case{0, 0, 1.0f / 640, 1.0f / 480}, Case{639, 479, 1.0f, 1.0f},
                          Case{319, 0, 320.0f / 640, 1.0f / 480}, Case{0, 239, 1.0f / 640, 240.0f / 480}}) {
        const size_t at = 2 * (static_cast<size_t>(p.r) * 640 + p.c);
        EXPECT_EQ(coords[at], p.s) << p.c << ", " << p.r;
        EXPECT_EQ(coords[at + 1], p.t) << p.c << ", " << p.r;
    }
    // The same count keeps the array as it is; another count refills it.
    coords[0] = -1;
    fill_corner_texture_coordinates(480, 640, coords);
    EXPECT_EQ(coords[0], -1.0f);
    fill_corner_texture_coordinates(2, 2, coords);
    EXPECT_EQ(coords, (std::vector<float>{0.5f, 0.5f, 1, 0.5f, 0.5f, 1, 1, 1}));
}

}  // namespace
