// Where the stream tiles go in the stream area: every column count is tried,
// each stream's image is fitted into its grid cell with its aspect ratio, the
// arrangement that covers the most area wins, and a change of arrangement is
// animated over a short transition. Window-free: the view model collects the
// shown tiles, owns the animation state and passes the time in.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include "rect.h"

namespace orvantis {

// Tile slot (0 depth, 1 colour, 2 left IR, 3 right IR) to the tile's image
// rectangle in screen units; the tile's header bar lies directly above it.
using layout_map = std::map<int, rect>;

// One shown tile as the layout sees it: its slot and the size of its last
// frame ((0, 0) until a frame has arrived).
struct layout_tile {
    int slot = 0;
    float2 size;
};

// Height of the header bar above every tile.
constexpr int kTileHeaderHeight = 32;
// The registration view tries one and two columns only.
constexpr std::size_t kRegistrationMaxColumns = 2;
// How long a change of arrangement takes to settle.
constexpr std::chrono::milliseconds kLayoutTransition{100};

// Which view asks: the 2D view tries 1 .. n columns for n tiles, the
// registration view 1 and 2 whatever the number of tiles.
enum class layout_purpose { streams_2d, registration };

// One arrangement with the given number of columns: the tiles fill the
// columns top to bottom, left to right, in the order given; trailing cells of
// the last column stay empty. Zero columns give an empty layout.
layout_map generate_layout(const rect& viewport, int header_height, std::size_t columns,
                           const std::vector<layout_tile>& tiles);

// The area an arrangement covers: the sum of w * h over its rectangles.
float evaluate_layout(const layout_map& layout);

// The arrangement of the purpose's column counts that covers the most area;
// a tie keeps the fewer columns. No tiles give an empty layout.
layout_map choose_layout(const rect& viewport, const std::vector<layout_tile>& tiles, layout_purpose purpose);

// The animation between arrangements, shared by the 2D and the registration
// views so that switching between them animates too.
struct layout_animation {
    layout_map layout;      // the target of the running animation
    layout_map old_layout;  // where it starts
    std::chrono::steady_clock::time_point transition_start{};
};

// One animation step towards `target` at time `now`: a target that differs
// from the running one restarts the transition from the previous target; a
// new tile grows out of its rectangle's centre; a removed tile is gone at
// once. The rectangles ease in and out (smoothstep) over kLayoutTransition.
layout_map get_interpolated_layout(layout_animation& state, const layout_map& target,
                                   std::chrono::steady_clock::time_point now);

}  // namespace orvantis
