// The 3D view's per-frame point and texture-coordinate arrays.
#include "point_cloud_points.h"

#include <array>
#include <cstddef>

namespace orvantis {

namespace {

constexpr std::size_t kLanes = 8;
constexpr std::size_t kFloatsPerPoint = 3;
constexpr std::size_t kCoordsPerPoint = 2;

}  // namespace

// Both vectors are walked as flat float arrays. A `metres` vector kept between frames of equal
// point count keeps its storage, and every element is overwritten.
void points_to_metres(const std::vector<QX_VECT_3F>& millimetres, std::vector<QX_VECT_3F>& metres) {
    if (metres.size() != millimetres.size()) metres.resize(millimetres.size());
    static_assert(sizeof(QX_VECT_3F) == kFloatsPerPoint * sizeof(float), "points are three packed floats");
    const std::size_t count = millimetres.size() * kFloatsPerPoint;
    const float* in = reinterpret_cast<const float*>(millimetres.data());
    float* out = reinterpret_cast<float*>(metres.data());
    // One divisor per lane gives the inner loop a fixed count of eight independent divisions, a
    // shape compilers can vectorise. Multiplying by 0.001f instead could change last bits, since
    // 1/1000 has no exact float form.
    constexpr std::array<float, kLanes> divisor = {kMillimetresPerMetre, kMillimetresPerMetre, kMillimetresPerMetre,
                                                   kMillimetresPerMetre, kMillimetresPerMetre, kMillimetresPerMetre,
                                                   kMillimetresPerMetre, kMillimetresPerMetre};
    std::size_t i = 0;
    // Whole blocks only: 3 points are 9 floats, so one block takes 0 to 7 and the loop below takes
    // float 8.
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) out[i + lane] = in[i + lane] / divisor[lane];
    }
    for (; i < count; ++i) out[i] = in[i] / kMillimetresPerMetre;
}

void fill_corner_texture_coordinates(int width, int height, std::vector<float>& coords) {
    // Negative sides become 0 before the cast, which would otherwise turn them into huge sizes.
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
    if (coords.size() == kCoordsPerPoint * w * h) return;
    coords.resize(kCoordsPerPoint * w * h);
    for (std::size_t r = 0; r < h; ++r) {
        // The row's t is shared by its points. In a 4 x 2 grid the first point gets (0.25, 0.5)
        // and the last (1, 1).
        const float t = static_cast<float>(r + 1) / static_cast<float>(h);
        for (std::size_t c = 0; c < w; ++c) {
            const std::size_t at = kCoordsPerPoint * (r * w + c);
            coords[at] = static_cast<float>(c + 1) / static_cast<float>(w);
            coords[at + 1] = t;
        }
    }
}

}  // namespace orvantis
