/*
 * Turns the shown tiles into screen rectangles in two stages. choose_layout builds one grid per
 * column count with generate_layout, scores it with evaluate_layout and keeps the best;
 * get_interpolated_layout then blends from the previous arrangement to the given target. The first
 * stage keeps nothing between calls, while the second keeps its progress in the caller's
 * layout_animation, so it needs the same object on every frame and times from one steady clock.
 * Rectangles are keyed by slot, so two tiles with one slot would leave only the later one.
 */
#include "tile_layout.h"

#include <cmath>

#include "liborvantis.h"

namespace orvantis {

layout_map generate_layout(const rect& viewport, int header_height, std::size_t columns,
                           const std::vector<layout_tile>& tiles) {
    layout_map layout;
    // Leaves before the divisions below, which need at least one column and one row.
    if (columns == 0 || tiles.empty()) {
        return layout;
    }
    // Rounds up so that every tile finds a cell: 5 tiles in 2 columns need 3 rows, with tiles 0 to
    // 2 in the first column and 3 and 4 in the second.
    const float rows = std::ceil(static_cast<float>(tiles.size()) / static_cast<float>(columns));
    const float cell_w = viewport.w / static_cast<float>(columns);
    const float cell_h = static_cast<float>(static_cast<double>(viewport.h) / rows);
    LOG_DEBUG(liborvantis::format("complement: %f, cell_width: %f, cell_height: %f", rows, cell_w, cell_h));

    const auto row_count = static_cast<std::size_t>(rows);
    auto next = tiles.begin();
    for (std::size_t k = 0; k < columns && next != tiles.end(); ++k) {
        for (std::size_t i = 0; i < row_count && next != tiles.end(); ++i, ++next) {
            // The header's height is taken from the top of each cell. A 1000 x 600 viewport with 2
            // columns, 3 rows and a header of 32 has cells of 500 x 200, which leave 500 x 168 for
            // the image.
            const rect cell{viewport.x + static_cast<float>(k) * cell_w,
                            viewport.y + static_cast<float>(i) * cell_h + static_cast<float>(header_height), cell_w,
                            cell_h - static_cast<float>(header_height)};
            const rect fitted = cell.adjust_ratio(next->size);
            LOG_DEBUG(
                liborvantis::format("rxy.x: %f, rxy.y: %f, rxy.w: %f, rxy.h: %f", cell.x, cell.y, cell.w, cell.h));
            LOG_DEBUG(liborvantis::format("stream_index[*it]: %d", next->slot));
            LOG_DEBUG(liborvantis::format("adjust ratio, rxy.x: %f, rxy.y: %f, rxy.w: %f, rxy.h: %f", fitted.x,
                                          fitted.y, fitted.w, fitted.h));
            layout[next->slot] = fitted;
        }
    }
    return layout;
}

// The rectangles are already fitted to their aspect ratios, so space left empty in a cell does not
// count.
float evaluate_layout(const layout_map& layout) {
    float score = 0;
    for (const auto& [slot, r] : layout) {
        LOG_DEBUG(liborvantis::format("kvp.second.w: %f, kvp.second.h: %f", r.w, r.h));
        score += r.w * r.h;
    }
    return score;
}

layout_map choose_layout(const rect& viewport, const std::vector<layout_tile>& tiles, layout_purpose purpose) {
    const bool registration = purpose == layout_purpose::registration;
    const std::size_t max_columns = registration ? kRegistrationMaxColumns : tiles.size();
    layout_map best;
    float best_score = 0;
    if (tiles.empty()) {
        return best;
    }
    for (std::size_t columns = 1; columns <= max_columns; ++columns) {
        layout_map candidate = generate_layout(viewport, kTileHeaderHeight, columns, tiles);
        for (const auto& [slot, r] : candidate) {
            if (registration) {
                LOG_DEBUG(
                    liborvantis::format("temp.second.x: %f, temp.second.y: %f, temp.second.w: %f, "
                                        "temp.second.h: %f\n",
                                        r.x, r.y, r.w, r.h));
            } else {
                LOG_DEBUG(liborvantis::format("temp.second.w: %f, temp.second.h: %f", r.w, r.h));
            }
        }
        const float score = evaluate_layout(candidate);
        // The strict comparison lets the earlier candidate, with fewer columns, win a tie. It also
        // means that the result stays empty if no candidate covers an area above 0.
        if (score > best_score) {
            best_score = score;
            best = std::move(candidate);
        }
    }
    return best;
}

layout_map get_interpolated_layout(layout_animation& state, const layout_map& target,
                                   std::chrono::steady_clock::time_point now) {
    LOG_DEBUG("viewer_model::get_interpolated_layout 0");
    if (state.layout != target) {
        LOG_DEBUG("viewer_model::get_interpolated_layout 1");
        // The old target has to be saved before it is overwritten. On the first call it is empty,
        // so every tile grows from its centre.
        state.transition_start = now;
        state.old_layout = state.layout;
        state.layout = target;
    }

    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - state.transition_start);
    // Both counts become float before the division; as integers, every quotient below 1 would be 0
    // and the tiles would jump at the end.
    const float t = static_cast<float>(elapsed_ms.count()) / static_cast<float>(kLayoutTransition.count());
    float s = 0;
    if (t >= 1) {
        s = 1;
    } else if (t > 0) {
        // Starts and ends with zero slope: after 25 of 100 ms, t is 0.25 and s is 2.5 * 0.0625 =
        // 0.15625; at half time both are 0.5.
        s = (3 - 2 * t) * t * t;
    }

    layout_map result;
    for (const auto& [slot, to] : target) {
        LOG_DEBUG("viewer_model::get_interpolated_layout 2");
        auto from_it = state.old_layout.find(slot);
        if (from_it == state.old_layout.end()) {
            // A new tile grows from its centre.
            from_it = state.old_layout.emplace(slot, rect{to.x + to.w / 2, to.y + to.h / 2, 0, 0}).first;
        }
        const rect& from = from_it->second;
        // At s = 1 the old rectangle has weight 0, so a settled tile rests on its target.
        result[slot] = rect{s * to.x + (1 - s) * from.x, s * to.y + (1 - s) * from.y, s * to.w + (1 - s) * from.w,
                            s * to.h + (1 - s) * from.h};
    }
    LOG_DEBUG("viewer_model::get_interpolated_layout 3");
    return result;
}

}  // namespace orvantis
