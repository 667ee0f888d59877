// Point-cloud files of one frame (binary PLY with a triangle mesh between
// neighbouring grid points, XYZ text) and the plane fit of a region's
// points. The writers work on their own copy of the frame and read no
// further than the points and colour bytes it holds, whatever grid the
// caller names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "ImgProc.h"
#include "liborvantis.h"

namespace orvantis {
namespace {

// Writes a frame's points as a PLY mesh or as plain text lines, and measures how flat a set of
// points is. Both exporters first ask how many points have a position and a colour, then copy that
// many positions out of the raw bytes. The PLY path converts to metres, numbers the points it
// keeps, joins grid neighbours into triangles through those numbers, and writes the header before
// the body. The plane fit shares none of this: it works on the caller's points, and its last
// helper turns a point and a normal into plane coefficients.
constexpr float kMillimetresPerMetre = 1000.0f;
// A point this close to the origin on every axis is no vertex.
constexpr float kOriginTolerance = 0.000001f;
// Neighbours further apart in depth than this (metres) make no face.
constexpr float kLargestFaceStep = 0.05f;
constexpr int kNoVertex = -1;
constexpr size_t kColourBytes = 3;
constexpr uint8_t kFaceCorners = 3;
// Points with a smaller z count in the centroid but not in the moments.
constexpr float kSmallestMomentZ = 0.0001f;
constexpr size_t kFewestPlanePoints = 3;

struct Face {
    int32_t a, b, c;
};

// Points and colours the frame holds for its own grid, clamped to the
// bytes present.
size_t pointsPresent(const QX_IMAGE_CACHE& frame) {
    const size_t grid = static_cast<size_t>(std::max(frame.width, 0)) * static_cast<size_t>(std::max(frame.height, 0));
    const size_t points = frame.points.size() / sizeof(QX_VECT_3F);
    const size_t colourBytes = std::min(frame.data.size(), static_cast<size_t>(std::max(frame.size, 0)));
    return std::min({grid, points, colourBytes / kColourBytes});
}

std::vector<QX_VECT_3F> copyPoints(const QX_IMAGE_CACHE& frame, size_t count) {
    std::vector<QX_VECT_3F> points(count);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (count > 0) std::memcpy(points.data(), frame.points.data(), count * sizeof(QX_VECT_3F));
    return points;
}

// NaN fails every comparison here, so a point that is NaN on all axes is no vertex. The PLY writer
// calls this after scaling, so the tolerance is then in metres.
bool isVertex(const QX_VECT_3F& p) {
    return std::fabs(p.x) >= kOriginTolerance || std::fabs(p.y) >= kOriginTolerance ||
           std::fabs(p.z) >= kOriginTolerance;
}

bool hasDepth(const QX_VECT_3F& p) { return !std::isnan(p.z) && p.z != 0.0f; }

// The limit is exclusive, and a NaN difference counts as not close.
bool closeInDepth(const QX_VECT_3F& p, const QX_VECT_3F& q) { return std::fabs(p.z - q.z) < kLargestFaceStep; }

void putLittleEndian32(std::string& out, uint32_t value) {
    // Shifting makes the byte order independent of the host: 0x01020304 is stored as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void putFloat(std::string& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    putLittleEndian32(out, bits);
}

// Counts and property order must match the body byte for byte: 15 bytes per vertex (three floats,
// three colour bytes) and 13 per face (a corner count, three indices).
std::string plyHeader(size_t vertices, size_t faces) {
    std::string header;
    header += "ply\n";
    header += "format binary_little_endian 1.0\n";
    header += "comment pointcloud saved from Orvantis Viewer\n";
    header += "element vertex " + std::to_string(vertices) + "\n";
    header += "property float32 x\n";
    header += "property float32 y\n";
    header += "property float32 z\n";
    header += "property uchar red\n";
    header += "property uchar green\n";
    header += "property uchar blue\n";
    header += "element face " + std::to_string(faces) + "\n";
    header += "property list uchar int vertex_indices\n";
    header += "end_header\n";
    return header;
}

bool writeFile(const std::string& path, const std::string& bytes, std::ios::openmode mode) {
    std::ofstream out(path, mode);
    if (!out.is_open()) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets a failed buffered write show up in good(); a failing close is caught by
    // the return below.
    out.flush();
    const bool written = out.good();
    out.close();
    return written && !out.fail();
}

}  // namespace

bool ImgProc::export_point3d_to_ply(const std::string& path, QX_IMAGE_CACHE frame, int width, int height) {
    LOG_DEBUG("p3d size(): " << static_cast<long long>(frame.width) * frame.height << ", texture.size: " << frame.size);
    const size_t count = pointsPresent(frame);
    std::vector<QX_VECT_3F> points = copyPoints(frame, count);
    for (QX_VECT_3F& p : points) {
        if (std::isnan(p.z)) continue;
        p.x /= kMillimetresPerMetre;
        p.y /= kMillimetresPerMetre;
        p.z /= kMillimetresPerMetre;
    }

    std::string vertices;
    // Maps a grid index to its number in the file. Skipped points leave no gap there: if only
    // point 0 is skipped, point 1 becomes vertex 0.
    std::vector<int32_t> vertexOf(count, kNoVertex);
    int32_t vertexCount = 0;
    for (size_t k = 0; k < count; ++k) {
        const QX_VECT_3F& p = points[k];
        if (!isVertex(p)) continue;
        vertexOf[k] = vertexCount++;
        putFloat(vertices, p.x);
        putFloat(vertices, p.y);
        putFloat(vertices, p.z);
        vertices.append(reinterpret_cast<const char*>(&frame.data[k * kColourBytes]), kColourBytes);
    }

    // The grid is clamped to whole rows of the points present.
    const size_t columns = static_cast<size_t>(std::max(width, 0));
    // With 100000 points and 640 columns, 480 requested rows become 156, so the last cell still
    // lies inside points.
    const size_t rows = columns == 0 ? 0 : std::min(static_cast<size_t>(std::max(height, 0)), count / columns);
    std::vector<Face> faces;
    for (size_t i = 1; i < columns; ++i) {
        // Written as r + 1 < rows because rows - 1 would wrap around when rows is 0.
        for (size_t r = 0; r + 1 < rows; ++r) {
            // The cell's corners are a upper left, b upper right, c lower left and d lower right.
            // With 4 columns, i = 1 and r = 0 they are 0, 1, 4 and 5.
            const size_t a = r * columns + i - 1, b = r * columns + i;
            const size_t c = (r + 1) * columns + i - 1, d = (r + 1) * columns + i;
            const QX_VECT_3F &pa = points[a], &pb = points[b], &pc = points[c], &pd = points[d];
            if (!hasDepth(pa) || !hasDepth(pb) || !hasDepth(pc) || !hasDepth(pd)) continue;
            // Only the four sides are compared, so opposite corners may differ by almost twice the
            // limit.
            if (!closeInDepth(pa, pb) || !closeInDepth(pa, pc) || !closeInDepth(pb, pd) || !closeInDepth(pc, pd)) {
                continue;
            }
            // A tiny nonzero z passes hasDepth yet may be no vertex; without this test, -1 would
            // be written as an index.
            if (vertexOf[a] == kNoVertex || vertexOf[b] == kNoVertex || vertexOf[c] == kNoVertex ||
                vertexOf[d] == kNoVertex) {
                continue;
            }
            // Both triangles share the a-d diagonal and run the same way round, so their normals
            // agree.
            faces.push_back({vertexOf[a], vertexOf[b], vertexOf[d]});
            faces.push_back({vertexOf[d], vertexOf[c], vertexOf[a]});
        }
    }
    std::string faceBytes;
    for (const Face& f : faces) {
        faceBytes.push_back(static_cast<char>(kFaceCorners));
        putLittleEndian32(faceBytes, static_cast<uint32_t>(f.a));
        putLittleEndian32(faceBytes, static_cast<uint32_t>(f.b));
        putLittleEndian32(faceBytes, static_cast<uint32_t>(f.c));
    }

    // The header call truncates the file and must come first, as the body is appended. The body is
    // opened as binary so that no byte equal to a newline is translated.
    if (!writeFile(path, plyHeader(static_cast<size_t>(vertexCount), faces.size()), std::ios::out | std::ios::trunc)) {
        return false;
    }
    return writeFile(path, vertices + faceBytes, std::ios::out | std::ios::app | std::ios::binary);
}

// Coordinates keep the frame's own unit, and points at the origin are written too, unlike in the
// PLY file. Numbers have the stream's default six significant digits, so 1234.567 becomes 1234.57.
bool ImgProc::export_point3d_to_xyz(const std::string& path, QX_IMAGE_CACHE frame, int /*width*/, int /*height*/) {
    const size_t count = pointsPresent(frame);
    const std::vector<QX_VECT_3F> points = copyPoints(frame, count);
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return false;
    for (size_t k = 0; k < count; ++k) {
        const QX_VECT_3F& p = points[k];
        if (std::isnan(p.z)) continue;
        const uint8_t* colour = &frame.data[k * kColourBytes];
        out << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' ' << static_cast<double>(p.z) << ' '
            << int(colour[0]) << ' ' << int(colour[1]) << ' ' << int(colour[2]) << '\n';
    }
    out.flush();
    const bool written = out.good();
    out.close();
    return written && !out.fail();
}

// Fits a least-squares plane through the centroid. On success mean_distance is the mean z,
// plane_distance the signed offset from the origin along the unit normal, and planarity the
// standard deviation of the points' distances to the plane. On failure all three are NaN.
bool pointcloud_plane_test(std::vector<QX_VECT_3F>& points, float& mean_distance, float& plane_distance,
                           float& planarity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto degenerate = [&] {
        mean_distance = plane_distance = planarity = nan;
        return false;
    };
    const size_t n = points.size();
    if (n < kFewestPlanePoints) return degenerate();

    float sx = 0, sy = 0, sz = 0;
    for (const QX_VECT_3F& p : points) {
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    const float count = static_cast<float>(n);
    const float cx = sx / count, cy = sy / count, cz = sz / count;
    mean_distance = cz;

    double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    for (const QX_VECT_3F& p : points) {
        if (p.z < kSmallestMomentZ) continue;
        const float dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
        xx += dx * dx;
        xy += dx * dy;
        xz += dx * dz;
        yy += dy * dy;
        yz += dy * dz;
        zz += dz * dz;
    }
    // Each determinant is the divisor when that axis of the normal is fixed at 1; the largest
    // avoids dividing by a value near zero. Corners (±1, ±1, 1000) give xx = yy = 4 and detZ = 16,
    // hence normal (0, 0, 1), plane_distance 1000 and planarity 0.
    const double detX = yy * zz - yz * yz;
    const double detY = xx * zz - xz * xz;
    const double detZ = xx * yy - xy * xy;
    const double largest = std::max({detX, detY, detZ});
    // Points on one line give no positive determinant. The negated test also rejects a NaN
    // maximum.
    if (!(largest > 0)) return degenerate();

    float3 normal;
    // Exact comparison works because largest is a copy of one of the three; on a tie the earlier
    // axis wins.
    if (detX == largest) {
        normal = {1.0f, static_cast<float>((xz * yz - xy * zz) / detX), static_cast<float>((xy * yz - xz * yy) / detX)};
    } else if (detY == largest) {
        normal = {static_cast<float>((xz * yz - xy * zz) / detY), 1.0f, static_cast<float>((xy * xz - yz * xx) / detY)};
    } else {
        normal = {static_cast<float>((xy * yz - xz * yy) / detZ), static_cast<float>((xy * xz - yz * xx) / detZ), 1.0f};
    }
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (length > 0) {
        normal.x /= length;
        normal.y /= length;
        normal.z /= length;
    }
    plane_distance = normal.x * cx + normal.y * cy + normal.z * cz;

    std::vector<double> residuals;
    residuals.reserve(n);
    double residualSum = 0;
    // Every point counts here, including those left out of the moments.
    for (const QX_VECT_3F& p : points) {
        const double residual = normal.x * p.x + normal.y * p.y + normal.z * p.z - plane_distance;
        residuals.push_back(residual);
        residualSum += residual;
    }
    const double meanResidual = residualSum / static_cast<double>(n);
    double spread = 0;
    for (double residual : residuals) spread += (residual - meanResidual) * (residual - meanResidual);
    planarity = static_cast<float>(std::sqrt(spread / static_cast<double>(n)));
    return true;
}

std::array<float, 4> plane_from_point_and_normal(const float3& point, const float3& normal) {
    // The coefficients satisfy ax + by + cz + d = 0 at the point: (0, 0, 1000) with normal (0, 0,
    // 1) gives {0, 0, 1, -1000}. The normal is used as passed, so d is a distance only for a unit
    // normal.
    return {normal.x, normal.y, normal.z, -(normal.x * point.x + normal.y * point.y + normal.z * point.z)};
}

}  // namespace orvantis
