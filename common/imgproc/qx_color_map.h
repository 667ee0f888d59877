// An interpolated colour map: colours (0..255 per component) at float keys,
// mixed linearly between neighbouring keys and sampled into a table for
// fast lookup by get().
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "geometry.h"

namespace orvantis {

class qx_color_map {
public:
    qx_color_map() = default;
    // Colour j of n at key j / (n - 1).
    qx_color_map(const std::vector<float3>& colors, int steps);
    qx_color_map(const std::map<float, float3>& map, int steps);
    // Copies point their fast lookup at their own table.
    qx_color_map(const qx_color_map& other);
    qx_color_map& operator=(const qx_color_map& other);

    // Samples steps + 1 colours evenly from the smallest to the largest key.
    void initialize(int steps);
    // The exact mix at key: the first or last colour outside the keys; an
    // empty map gives (key, key, key).
    float3 calc(float key) const;
    // The nearest table entry at or below key.
    float3 get(float key) const;
    float min_key() const { return _min_key; }
    float max_key() const { return _max_key; }

private:
    std::map<float, float3> _map;
    std::vector<float3> _cache;
    float _min_key = 0;
    float _max_key = 0;
    std::size_t _size = 0;
    float3* _data = nullptr;
};

// The shared maps, built before main and only read afterwards.
extern const qx_color_map qx_yellow_black;
extern const qx_color_map qx_classic;
extern const qx_color_map qx_jet;

}  // namespace orvantis
