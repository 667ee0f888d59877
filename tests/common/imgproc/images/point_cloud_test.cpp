// Point-cloud files and the plane fit: the PLY layout byte for byte, which
// grid cells become faces, the XYZ text, failures reported, grids larger
// than the frame read nothing past its arrays; the plane fit's outputs and
// its degenerate inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ImgProc.h"
#include "TempDir.h"

namespace {

using orvantis::ImgProc;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Three 4-byte floats and three colour bytes make 15; the records follow each other without
// padding.
constexpr size_t kVertexBytes = 15;
// One count byte and three 4-byte vertex indices, 1 + 3 x 4 = 13. Records of this odd size leave
// the indices unaligned.
constexpr size_t kFaceBytes = 13;

// A frame of the given grid whose arrays hold exactly the points and
// colours given (colour k = (k, k + 1, k + 2) unless given).
QX_IMAGE_CACHE frameOf(int width, int height, const std::vector<QX_VECT_3F>& points,
                       std::vector<uint8_t> colours = {}) {
    QX_IMAGE_CACHE frame;
    frame.width = width;
    frame.height = height;
    frame.points.resize(points.size() * sizeof(QX_VECT_3F));
    // The check keeps memcpy from being called with the pointer of an empty vector, which may be
    // null; memcpy does not allow that even for zero bytes.
    if (!points.empty()) std::memcpy(frame.points.data(), points.data(), frame.points.size());
    if (colours.empty()) {
        for (size_t k = 0; k < points.size(); ++k) {
            for (uint8_t c = 0; c < 3; ++c) colours.push_back(static_cast<uint8_t>(k + c));
        }
    }
    frame.data = colours;
    // The length in bytes, three per colour, and not the number of pixels. Cases that pass colours
    // of their own may have more or fewer of them than width x height needs.
    frame.size = static_cast<int32_t>(colours.size());
    return frame;
}

// The 2 x 2 grid at z 1000 mm, x and y 4 mm apart; z of the last point
// given.
std::vector<QX_VECT_3F> square(float lastZ = 1000.0f) {
    // Points go row by row: top left, top right, bottom left, bottom right. Raising only the last
    // z creates a depth step between that corner and its neighbours while x and y stay as they
    // are.
    return {{-2, -2, 1000}, {2, -2, 1000}, {-2, 2, 1000}, {2, 2, lastZ}};
}

// The counts are the numbers of records actually written, so skipped points must not be included.
// The tests compare this text byte for byte; any change to the exported header, even in the
// comment line, has to be made here too.
std::string plyHeader(size_t vertices, size_t faces) {
    return "ply\nformat binary_little_endian 1.0\ncomment pointcloud saved from Orvantis Viewer\n"
           "element vertex " +
           std::to_string(vertices) +
           "\nproperty float32 x\nproperty float32 y\nproperty float32 z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
           "element face " +
           std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

// Writes the lowest byte first on any machine, as the header's binary_little_endian asks:
// 0x01020304 becomes 04 03 02 01.
void putInt(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// Takes the float's bit pattern by memcpy and not its numeric value; a cast to uint32_t would turn
// 1.0 into the integer 1.
void putFloat(std::string& out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    putInt(out, bits);
}

class PointCloudFile : public testing::Test {
protected:
    // googletest builds a new fixture object for each test, so every test gets a directory object
    // of its own and the short file names cannot collide between tests.
    vxtest::TempDir dir{"pointcloud"};
    std::string path(const char* name) const { return (dir.path() / name).string(); }
};

TEST_F(PointCloudFile, PlyOfTwoByTwoGridIsByteExact) {
    const std::vector<QX_VECT_3F> points = square();
    ASSERT_TRUE(ImgProc::export_point3d_to_ply(path("a.ply"), frameOf(2, 2, points), 2, 2));

    std::string expected = plyHeader(4, 2);
    for (size_t k = 0; k < points.size(); ++k) {
        // Points are held in millimetres and the file in metres: z 1000 becomes 1.0 and x -2
        // becomes -0.002. The expected value uses the same float division, since the comparison is
        // exact to the last bit.
        putFloat(expected, points[k].x / 1000.0f);
        putFloat(expected, points[k].y / 1000.0f);
        putFloat(expected, points[k].z / 1000.0f);
        for (uint8_t c = 0; c < 3; ++c) expected.push_back(static_cast<char>(k + c));
    }
    // The two triangles of the one cell share the diagonal from top left (0) to bottom right (3).
    // Their corners are listed in the same turning direction, so both face the same way.
    for (const std::array<uint32_t, 3>& face : {std::array<uint32_t, 3>{0, 1, 3}, std::array<uint32_t, 3>{3, 2, 0}}) {
        expected.push_back(3);
        for (uint32_t index : face) putInt(expected, index);
    }
    const std::string written = vxtest::readFile(path("a.ply"));
    EXPECT_EQ(plyHeader(4, 2).size() + 4 * kVertexBytes + 2 * kFaceBytes, written.size());
    EXPECT_EQ(expected, written);
}

// Vertex and face counts from the header; the file length must match them.
TEST_F(PointCloudFile, PlyVerticesAndFacesFollowTheGrid) {
    struct Case {
        const char* name;
        int width, height;
        std::vector<QX_VECT_3F> points;
        size_t vertices, faces;
    };
    const std::vector<QX_VECT_3F> strip = {{0, 0, 1000}, {0, 1, 1000}, {0, 2, 1000}, {0, 3, 1000}};
    const std::vector<QX_VECT_3F> twoByThree = {{-2, -2, 1000}, {0, -2, 1000}, {2, -2, 1000},
                                                {-2, 2, 1000},  {0, 2, 1000},  {2, 2, 1000}};
    // A cell needs all four corners as vertices and no large depth step; it then gives two faces.
    // The step cases place the limit somewhere between 49 and 60 mm without fixing it exactly. A
    // grid of width or height 1 has no cells, and 3 x 2 points form two cells, hence four faces.
    const Case cases[] = {
        {"step of 49 mm", 2, 2, square(1049.0f), 4, 2},
        {"step of 60 mm", 2, 2, square(1060.0f), 4, 0},
        {"point at the origin", 2, 2, {{-2, -2, 1000}, {2, -2, 1000}, {-2, 2, 1000}, {0, 0, 0}}, 3, 0},
        {"point without depth", 2, 2, {{-2, -2, 1000}, {2, -2, 1000}, {kNaN, kNaN, kNaN}, {2, 2, 1000}}, 3, 0},
        {"width 1", 1, 4, strip, 4, 0},
        {"height 1", 4, 1, strip, 4, 0},
        {"3 columns, 2 rows", 3, 2, twoByThree, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            ImgProc::export_point3d_to_ply(path("b.ply"), frameOf(c.width, c.height, c.points), c.width, c.height));
        const std::string header = plyHeader(c.vertices, c.faces);
        const std::string written = vxtest::readFile(path("b.ply"));
        EXPECT_EQ(header, written.substr(0, header.size()));
        // Every case writes to the same path, so this also checks that old contents are dropped.
        // The 60 mm file is 26 bytes shorter than the 49 mm one before it, and two leftover face
        // records would show in the length.
        EXPECT_EQ(header.size() + c.vertices * kVertexBytes + c.faces * kFaceBytes, written.size());
    }
}

// Faces go column by column, top to bottom, as (a, b, d), (d, c, a), in
// vertex indices: the point without depth (top right) is no vertex, so
// the points after it have vertex indices one lower, and its cell has no
// faces.
TEST_F(PointCloudFile, PlyFacesComeColumnByColumnInVertexIndices) {
    const std::vector<QX_VECT_3F> grid = {{-2, -2, 1000}, {0, -2, 1000}, {kNaN, kNaN, kNaN},
                                          {-2, 0, 1000},  {0, 0, 1000},  {2, 0, 1000},
                                          {-2, 2, 1000},  {0, 2, 1000},  {2, 2, 1000}};
    ASSERT_TRUE(ImgProc::export_point3d_to_ply(path("c.ply"), frameOf(3, 3, grid), 3, 3));
    const std::string written = vxtest::readFile(path("c.ply"));
    // Nine points less the one without depth leave 8 vertices. Three of the four cells are
    // complete, which gives 6 faces.
    constexpr size_t kVertices = 8, kFaces = 6;
    const size_t faces = plyHeader(kVertices, kFaces).size() + kVertices * kVertexBytes;
    ASSERT_EQ(faces + kFaces * kFaceBytes, written.size());
    std::vector<int32_t> indices;
    for (size_t f = 0; f < kFaces; ++f) {
        EXPECT_EQ(3, written[faces + f * kFaceBytes]);
        for (size_t i = 0; i < 3; ++i) {
            int32_t value;
            // Skips the count byte and copies the index out, because it lies at an unaligned
            // offset. The copy takes the machine's own byte order, which equals the file's on
            // little-endian machines.
            std::memcpy(&value, &written[faces + f * kFaceBytes + 1 + 4 * i], sizeof(value));
            indices.push_back(value);
        }
    }
    // The vertices are numbered row by row without the gap, so the middle row is 2, 3, 4 and the
    // bottom row 5, 6, 7. The left column's cells come first (0 1 3, 3 2 0, then 2 3 6, 6 5 2),
    // followed by the lower right cell (3 4 7, 7 6 3).
    const std::vector<int32_t> expected = {0, 1, 3, 3, 2, 0, 2, 3, 6, 6, 5, 2, 3, 4, 7, 7, 6, 3};
    EXPECT_EQ(expected, indices);
}

TEST_F(PointCloudFile, XyzWritesMillimetresAndColourPerPointWithDepth) {
    const std::vector<QX_VECT_3F> points = {{1000.5f, -2, 3141592}, {kNaN, kNaN, kNaN}, {0, 0, 0}};
    const std::vector<uint8_t> colours = {1, 2, 3, 4, 5, 6, 255, 0, 7};
    ASSERT_TRUE(ImgProc::export_point3d_to_xyz(path("a.xyz"), frameOf(3, 1, points, colours), 3, 1));
    // Numbers have six significant digits, so 3141592 comes out as 3.14159e+06, and unlike the PLY
    // the values stay in millimetres. The NaN point is left out together with its colour 4 5 6,
    // which keeps later colours with their points. A point at the origin is written here, whereas
    // the PLY export drops it.
    EXPECT_EQ("1000.5 -2 3.14159e+06 1 2 3\n0 0 0 255 0 7\n", vxtest::readFile(path("a.xyz")));
}

TEST_F(PointCloudFile, UnwritablePathsAreReported) {
    const QX_IMAGE_CACHE frame = frameOf(2, 2, square());
    // Two ways to fail: a file in a directory that does not exist, and a path that is itself a
    // directory. The check after the loop makes sure the export did not create the missing
    // directory.
    for (const std::string& target : {path("missing/a.ply"), dir.path().string()}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(ImgProc::export_point3d_to_ply(target, frame, 2, 2));
        EXPECT_FALSE(ImgProc::export_point3d_to_xyz(target, frame, 2, 2));
    }
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

// A grid or frame size beyond the arrays: only what is present is read
// (the sanitizer build catches any read past them).
TEST_F(PointCloudFile, GridsLargerThanTheFrameAreClamped) {
    struct Case {
        const char* name;
        int frameWidth, frameHeight, gridWidth, gridHeight;
        size_t points, colourBytes;
        // Vertices are limited by whichever runs out first, points or colours: 9 colour bytes
        // allow three of the four points, and the incomplete cell then has no face. With a 4 x 4
        // grid the four points present fill only the first row, so no cell is complete. Negative
        // sizes still give the four points but no faces.
        size_t vertices, faces, xyzLines;
    };
    const Case cases[] = {
        {"grid 4 x 4 on a 2 x 2 frame", 2, 2, 4, 4, 4, 12, 4, 0, 4},
        {"grid 2 x 3 on a 2 x 2 frame", 2, 2, 2, 3, 4, 12, 4, 2, 4},
        {"frame claims 2 x 3, 4 points", 2, 3, 2, 3, 4, 18, 4, 2, 4},
        {"colours for 3 points", 2, 2, 2, 2, 4, 9, 3, 0, 3},
        {"negative grid", 2, 2, -2, -2, 4, 12, 4, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QX_VECT_3F> points = square();
        points.resize(c.points);
        std::vector<uint8_t> colours(c.colourBytes, 9);
        QX_IMAGE_CACHE frame = frameOf(c.frameWidth, c.frameHeight, points, colours);
        // Exactly sized arrays, so any read past them is caught.
        frame.points.shrink_to_fit();
        frame.data.shrink_to_fit();
        ASSERT_TRUE(ImgProc::export_point3d_to_ply(path("d.ply"), frame, c.gridWidth, c.gridHeight));
        const std::string written = vxtest::readFile(path("d.ply"));
        EXPECT_EQ(plyHeader(c.vertices, c.faces).size() + c.vertices * kVertexBytes + c.faces * kFaceBytes,
                  written.size());
        // Position 0 means the file starts with this header, so the counts in it agree with the
        // records measured by the length check.
        EXPECT_EQ(0u, written.find(plyHeader(c.vertices, c.faces)));

        ASSERT_TRUE(ImgProc::export_point3d_to_xyz(path("d.xyz"), frame, c.gridWidth, c.gridHeight));
        const std::string text = vxtest::readFile(path("d.xyz"));
        EXPECT_EQ(c.xyzLines, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    }
}

// Nine points row by row, centred on x = y = 0, so for a flat or evenly sloping z the centre point
// is (0, 0, z(0)). The height depends on x alone. The parameter is a plain function pointer, so
// only lambdas without captures can be passed.
std::vector<QX_VECT_3F> grid3x3(float step, float (*z)(float x)) {
    std::vector<QX_VECT_3F> points;
    for (float y : {-step, 0.0f, step}) {
        for (float x : {-step, 0.0f, step}) points.push_back({x, y, z(x)});
    }
    return points;
}

TEST(PlaneFit, FitsPlanesAndRefusesDegenerateInput) {
    const float nan = kNaN;
    struct Case {
        const char* name;
        std::vector<QX_VECT_3F> points;
        bool fitted;
        float mean, plane, planarity;
    };
    // The plane distance is the normal times the centre point. For the tilted plane that is
    // -0.7071 x 1000 = -707.1068, while the mean depth stays 1000. Two points, points on one line
    // and repeated points do not define a plane, so the fit reports false.
    const Case cases[] = {
        {"flat", grid3x3(100, [](float) { return 1000.0f; }), true, 1000, 1000, 0},
        // det_x and det_z tie: the x branch gives the normal
        // (0.7071, 0, -0.7071) and so a negative plane distance.
        {"tilted", grid3x3(1, [](float x) { return 1000.0f + x; }), true, 1000, -707.1068f, 0},
        {"two points", {{0, 0, 1000}, {1, 1, 1000}}, false, nan, nan, nan},
        {"one line", {{0, 0, 1000}, {1, 0, 1000}, {2, 0, 1000}, {3, 0, 1000}}, false, nan, nan, nan},
        {"one spot", {{5, 5, 900}, {5, 5, 900}, {5, 5, 900}}, false, nan, nan, nan},
        {"nothing", {}, false, nan, nan, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QX_VECT_3F> points = c.points;
        // None of these starting values is NaN, so finding NaN after a refused fit proves that all
        // three outputs were written. The -1 also differs from the planarity 0 expected of a
        // perfect plane.
        float mean = 0, plane = 0, planarity = -1;
        EXPECT_EQ(c.fitted, orvantis::pointcloud_plane_test(points, mean, plane, planarity));
        if (!c.fitted) {
            EXPECT_TRUE(std::isnan(mean) && std::isnan(plane) && std::isnan(planarity));
            continue;
        }
        EXPECT_NEAR(c.mean, mean, 1e-3);
        EXPECT_NEAR(c.plane, plane, 1e-2);
        EXPECT_NEAR(c.planarity, planarity, 1e-3);
    }
}

TEST(PlaneFit, PlaneFromPointAndNormal) {
    const std::array<float, 4> plane = orvantis::plane_from_point_and_normal({1, 2, 3}, {0, 0.6f, 0.8f});
    // The last number is minus the normal times the point, -(0.6 x 2 + 0.8 x 3) = -3.6, so that a
    // x + b y + c z + d is 0 on the plane. The x term is 0 here. The outer parentheses are needed
    // because the macro would otherwise split its argument at the commas inside the braces.
    EXPECT_EQ((std::array<float, 4>{0, 0.6f, 0.8f, -(0.6f * 2 + 0.8f * 3)}), plane);
}

}  // namespace
