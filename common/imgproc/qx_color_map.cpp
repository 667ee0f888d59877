/*
 * Turns a few key colours into a densely sampled table. The vector constructor and the map
 * constructor fill the key map, then initialize runs calc once per step to fill the table, and get
 * reads that table by index instead of searching the map. The shared maps at the end are built
 * this way.
 */
#include "qx_color_map.h"

#include <algorithm>
#include <iterator>

namespace orvantis {
namespace {

// Table resolution of the shared maps.
constexpr int kSharedMapSteps = 4000;

float3 mix(const float3& c0, const float3& c1, float l) {
    return {(1 - l) * c0.x + l * c1.x, (1 - l) * c0.y + l * c1.y, (1 - l) * c0.z + l * c1.z};
}

}  // namespace

qx_color_map::qx_color_map(const std::vector<float3>& colors, int steps) {
    const size_t n = colors.size();
    for (size_t j = 0; j < n; ++j) {
        // Five colours land on keys 0, 0.25, 0.5, 0.75 and 1; a lone colour takes key 0, which
        // avoids dividing by zero.
        const float key = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
        _map[key] = colors[j];
    }
    initialize(steps);
}

qx_color_map::qx_color_map(const std::map<float, float3>& map, int steps) : _map(map) { initialize(steps); }

qx_color_map::qx_color_map(const qx_color_map& other) { *this = other; }

qx_color_map& qx_color_map::operator=(const qx_color_map& other) {
    if (this == &other) return *this;
    _map = other._map;
    _cache = other._cache;
    _min_key = other._min_key;
    _max_key = other._max_key;
    _size = _cache.size();
    // Copying other's pointer instead would tie this map to a table that dies with other.
    _data = _cache.empty() ? nullptr : _cache.data();
    return *this;
}

void qx_color_map::initialize(int steps) {
    if (_map.empty()) return;
    _min_key = _map.begin()->first;
    _max_key = _map.rbegin()->first;
    // Fewer than one step still samples the smallest key.
    const int count = std::max(steps, 0) + 1;
    _cache.resize(count);
    for (int i = 0; i < count; ++i) {
        const float t = steps > 0 ? static_cast<float>(i) / static_cast<float>(steps) : 0.0f;
        _cache[i] = calc(_min_key + (_max_key - _min_key) * t);
    }
    _size = _cache.size();
    _data = _cache.data();
}

float3 qx_color_map::calc(float key) const {
    if (_map.empty()) return {key, key, key};
    const auto exact = _map.find(key);
    if (exact != _map.end()) return exact->second;
    if (key < _map.begin()->first) return _map.begin()->second;
    if (key > _map.rbegin()->first) return _map.rbegin()->second;
    const auto upper = _map.upper_bound(key);
    const auto lower = std::prev(upper);
    // The checks above leave key strictly between two stored keys, so both neighbours exist and
    // the divisor is positive.
    const float l = (key - lower->first) / (upper->first - lower->first);
    return mix(lower->second, upper->second, l);
}

float3 qx_color_map::get(float key) const {
    if (_size == 0) return calc(key);
    if (_max_key == _min_key) return _data[0];
    const float t = std::clamp((key - _min_key) / (_max_key - _min_key), 0.0f, 1.0f);
    // The cast truncates: with 4001 entries, t = 0.5 gives index 2000, and t = 1 gives the last
    // entry, 4000.
    return _data[static_cast<size_t>((_size - 1) * t)];
}

const qx_color_map qx_yellow_black({{255, 255, 0}, {80, 80, 0}}, kSharedMapSteps);
const qx_color_map qx_classic({{255, 0, 0}, {0, 0, 255}}, kSharedMapSteps);
const qx_color_map qx_jet({{255, 0, 0}, {255, 100, 0}, {255, 255, 0}, {0, 255, 255}, {0, 0, 255}}, kSharedMapSteps);

}  // namespace orvantis
