// The registration view's per-byte blends of two equal-size RGB images:
// the depth tile shows depth mapped to colour over the colour image, the
// colour tile colour mapped to depth over the rendered depth image. Each
// result byte comes from a 256 x 256 table built once from the weights.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvantis {

enum class registration_tile {
    depth,  // (int)(0.7 * first + 0.3 * second)
    color,  // (int)(0.3 * first + 0.7 * second)
};

// Byte weights of the tiles: the first image's weight is the one named,
// the second's its complement.
constexpr float kRegistrationMajorWeight = 0.7f;
constexpr float kRegistrationMinorWeight = 0.3f;

// out = the tile's blend of first and second, byte by byte; out takes their
// length and keeps its capacity. Images of different lengths are refused:
// false, and out is left as it was (the tile keeps its previous image).
bool blend_registration(registration_tile tile, std::span<const uint8_t> first, std::span<const uint8_t> second,
                        std::vector<uint8_t>& out);

}  // namespace orvantis
