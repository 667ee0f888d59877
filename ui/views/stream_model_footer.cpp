// The measurement footers of the stream tiles: depth and colour under the
// cursor, and the region a user drags over a depth tile (mean distance,
// fitted plane distance, planarity) or a colour tile (auto-exposure region).
// Footers read only a cache that holds a frame of the tile's size: a cache
// of another size shows nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ImgProc.h"
#include "qx_model_dlg.h"
#include "roi_drag.h"
#include "stream_model.h"
#include "subdevice_model.h"
#include "theme.h"
#include "types.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// Each footer line is a window this high, drawn this far above the bottom
// of the image, 8 units per byte of its longest line less 10 wide.
constexpr float kLineHeight = 20;
// The offsets within one footer differ by 30, so its windows, 20 high, have a gap of 10 between
// them. The pixel footers use 65 and 35, the region footer 95, 65 and 35; a window at 35 ends 15
// above the bottom of the image.
constexpr float kCenterOffset = 65;
constexpr float kPixelOffset = 35;
constexpr float kMeanOffset = 95;
constexpr float kPlaneOffset = 65;
constexpr float kPlanarityOffset = 35;
constexpr float kUnitsPerByte = 8;
constexpr float kWidthTrim = 10;
constexpr float kBackgroundAlpha = 0.5f;

// ImGui identifies a window by its name, so every line that can be on screen needs a word of its
// own after this prefix. Two lines with the same word would end up in one window.
constexpr const char* kWindowPrefix = "Footer for stream of ";
constexpr const char* kSmallRegionWarning =
    "WARNING:a smaller rectangular box size(w/h) may result in larger fitting plane errors!";

// Bytes of one point of a cache's point array, and of one colour pixel.
constexpr std::size_t kPointBytes = sizeof(QX_VECT_3F);
constexpr std::size_t kColorPixelBytes = 3;

// The buffer holds even the largest float, which takes 39 digits before the point, plus sign,
// point, two decimals and the terminator.
std::string fixed2(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// Counts bytes and does not measure the font, so a new font or non-ASCII text needs another look
// at kUnitsPerByte. The lines of one footer share the width of the longest: 34 bytes give 8 * 34 -
// 10 = 262.
float footer_width(const std::vector<std::string>& lines) {
    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    return kUnitsPerByte * static_cast<float>(longest) - kWidthTrim;
}

// One footer line in its own borderless window at `offset` above the
// bottom of r.
void footer_line(const char* word, const rect& r, float offset, float width, const std::string& text,
                 const ImVec4& text_colour) {
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y + r.h - offset));
    ImGui::SetNextWindowSize(ImVec2(width, kLineHeight));
    ImGui::SetNextWindowBgAlpha(kBackgroundAlpha);
    ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
    bool open = true;
    const std::string name = std::string(kWindowPrefix) + word;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings;
    // ImGui wants End after every Begin, whatever Begin returns, so the result is not tested.
    ImGui::Begin(name.c_str(), &open, flags);
    // The text goes through "%s" so that a percent sign in it is not taken for a format.
    ImGui::Text("%s", text.c_str());
    ImGui::End();
    // The count has to match the two PushStyleColor calls above, or the colours leak into later
    // windows.
    ImGui::PopStyleColor(2);
}

// Whether the pointer belongs to a modal dialog (shown, or its closing
// click of the last frame, which this swallows).
bool pointer_taken_by_dialog(mouse_info& mouse) { return model_dlg.shown || model_dlg.isLastClickCloseButton(mouse); }

// A cache without a frame, or with a frame of the tile's size.
bool cache_fits_tile(const QX_IMAGE_CACHE& cache, float2 tile_size) {
    // An empty cache passes so that the pixel footers can go on showing the values they remembered
    // from the last frame.
    if (cache.size <= 0) return true;
    return static_cast<float>(cache.width) == tile_size.x && static_cast<float>(cache.height) == tile_size.y;
}

}  // namespace

// Reads z of one point from the cache's byte array. The result 0 stands for several cases: no
// points, a position outside the frame, an array too short for the position, or a NaN depth. Only
// the position and length cases print a message.
float get_depth(QX_IMAGE_CACHE& cache, int x, int y) {
    if (cache.points.empty()) return 0;
    if (x >= 0 && x < cache.width && y >= 0 && y < cache.height) {
        // Points lie row by row: in a frame 640 wide, column 10 of row 2 is point 2 * 640 + 10 =
        // 1290. The factors are widened first so that the product is not computed in int.
        const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(cache.width) + x;
        // The end of the point must lie within the array, which may be shorter than width and
        // height suggest.
        if ((index + 1) * kPointBytes <= cache.points.size()) {
            QX_VECT_3F p;
            // Copying avoids reading a QX_VECT_3F through a pointer into a byte array, which need
            // not be aligned for it.
            std::memcpy(&p, cache.points.data() + index * kPointBytes, kPointBytes);
            return std::isnan(p.z) ? 0.0f : p.z;
        }
    }
    std::printf("get_depth, x or y is invalid\n");
    return 0;
}

// Shows the depth at the centre and under the cursor. Both values are kept in the tile, so a call
// that finds the cache empty repeats the last ones instead of dropping to 0.
void stream_model::show_depth_stream_footer_by_pixel(viewer_model*, ImFont* font, const rect& r, mouse_info& mouse,
                                                     QX_IMAGE_CACHE& depth) {
    if (!dev || dev->stream_type != subdevice_model::kDepthType) return;
    if (pointer_taken_by_dialog(mouse)) return;
    const float2 image = stream_size();
    const std::optional<pixel_pos> pixel = pixel_under_cursor(r, mouse.cursor, normalized_zoom, image);
    if (!pixel || !cache_fits_tile(depth, image)) return;

    const float centre = get_depth(depth, depth.width / 2, depth.height / 2);
    const float at_pixel = get_depth(depth, pixel->column, pixel->row);
    // get_depth gives 0 for a cache without points, so its results replace the remembered depths
    // only when there is a frame.
    if (depth.size > 0) {
        last_center_depth = centre;
        last_pixel_depth = at_pixel;
    }
    // The coordinates are those of the cursor now, while the depths may come from an earlier frame
    // if the cache is empty.
    const std::vector<std::string> lines = {
        "Depth of center " + std::string(": ") + fixed2(last_center_depth) + "   mm",
        "Depth of (" + std::to_string(pixel->column) + ", " + std::to_string(pixel->row) +
            " ) : " + fixed2(last_pixel_depth) + "   mm"};
    const float width = footer_width(lines);

    ImGui::PushFont(font);
    footer_line("Depth Center", r, kCenterOffset, width, lines[0], light_grey);
    footer_line("Depth Pixel", r, kPixelOffset, width, lines[1], light_grey);
    ImGui::PopFont();
}

// Works like the depth variant with one line: the three bytes under the cursor are remembered in
// the tile and shown again while the cache is empty.
void stream_model::show_color_stream_footer_by_pixel(viewer_model*, ImFont* font, const rect& r, mouse_info& mouse,
                                                     QX_IMAGE_CACHE& color) {
    if (!dev || dev->stream_type != subdevice_model::kColorType) return;
    if (pointer_taken_by_dialog(mouse)) return;
    const float2 image = stream_size();
    const std::optional<pixel_pos> pixel = pixel_under_cursor(r, mouse.cursor, normalized_zoom, image);
    if (!pixel || !cache_fits_tile(color, image)) return;

    if (color.size > 0) {
        // Starts at zero, so a frame that reports a size but carries no bytes shows 0 0 0.
        std::array<std::uint8_t, 3> bytes{};
        if (!color.data.empty()) {
            // With a width of 640, column 10 of row 2 starts at byte 1290 * 3 = 3870, and the
            // pixel takes bytes 3870 to 3872.
            const std::size_t offset =
                (static_cast<std::size_t>(pixel->row) * color.width + pixel->column) * kColorPixelBytes;
            // A frame whose byte array is shorter than its size says shows
            // nothing rather than bytes from beyond it.
            if (offset + kColorPixelBytes > color.data.size()) return;
            std::memcpy(bytes.data(), color.data.data() + offset, kColorPixelBytes);
        }
        last_pixel_color = bytes;
    }
    // The bytes appear in the order they are stored. std::to_string promotes them to int, so they
    // print as numbers and not as characters.
    const std::string line = "Color of (" + std::to_string(pixel->column) + ", " + std::to_string(pixel->row) +
                             " ) : " + std::to_string(last_pixel_color[0]) + "  " +
                             std::to_string(last_pixel_color[1]) + "  " + std::to_string(last_pixel_color[2]);

    ImGui::PushFont(font);
    footer_line("Color Pixel", r, kPixelOffset, footer_width({line}), line, light_grey);
    ImGui::PopFont();
}

namespace {

// Follows the button for the zoom code's drag state: where the press began.
void track_drag_anchor(stream_model& tile, const mouse_info& mouse) {
    const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    // mouse_dragging still holds the state of the last call here, so the anchor is set only on the
    // change from released to held. Updating the flag first would lose that change.
    if (held && !tile.mouse_dragging) tile.drag_anchor = mouse.cursor;
    tile.mouse_dragging = held;
}

// The region overlay over r, while the region is worth drawing.
void draw_region(subdevice_model& sub, const rect& r) {
    std::vector<float2> corners;
    sub.get_roi_info(corners);
    const std::vector<float2> offsets = roi_screen_offsets(r, corners);
    const int type = sub.get_roi_fraw_type();
    if (roi_overlay_shown(type, offsets)) texture_buffer::draw_roi(r, offsets, type, sub.get_draw_color_alpha());
}

}  // namespace

// Advances the drag, draws the region, then measures the points inside it. The three parts are
// separate: a dialog that takes the pointer stops only the drag, and a region without usable
// points is still drawn, just without footer lines.
void stream_model::show_depth_stream_footer_by_roi(viewer_model* viewer, ImFont* font, const rect& r, mouse_info& mouse,
                                                   QX_IMAGE_CACHE& depth) {
    if (!dev || dev->stream_type != subdevice_model::kDepthType) return;
    // Static because a drag spans many frames. All depth tiles share this one state; the colour
    // footer has its own.
    static roi_drag drag;

    if (!pointer_taken_by_dialog(mouse)) {
        track_drag_anchor(*this, mouse);
        switch (step_roi_drag(*dev, drag, r, mouse.cursor, mouse.mouse_down)) {
        case roi_step::cancelled:
            std::printf("show_depth_stream_footer_by_roi clear stream_rect : %f  %f\n",
                        static_cast<double>(mouse.cursor.x), static_cast<double>(mouse.cursor.y));
            break;
        case roi_step::released: {
            std::vector<float2> corners;
            dev->get_roi_info(corners);
            if (viewer != nullptr && roi_too_small(r, corners)) viewer->notifications.add_log(kSmallRegionWarning);
            break;
        }
        default:
            break;
        }
    }
    draw_region(*dev, r);

    std::vector<float2> corners;
    dev->get_roi_info(corners);
    // The measurement needs a region given by exactly two opposite corners.
    if (corners.size() != 2) return;
    const float2 image = stream_size();
    // Unlike in cache_fits_tile, an empty cache gets no exception here, as this footer remembers
    // no values to fall back on.
    if (static_cast<float>(depth.width) != image.x || static_cast<float>(depth.height) != image.y) return;
    std::optional<std::vector<QX_VECT_3F>> points = roi_points_of(depth, corners);
    if (!points) return;

    float mean = 0, plane = 0, planarity = 0;
    pointcloud_plane_test(*points, mean, plane, planarity);
    // A drag can run in any direction, so the corners are sorted for display: (300, 200) and (100,
    // 50) print as "(100.00 50.00 300.00 200.00): ".
    const std::string c =
        "(" + fixed2(std::min(corners[0].x, corners[1].x)) + " " + fixed2(std::min(corners[0].y, corners[1].y)) + " " +
        fixed2(std::max(corners[0].x, corners[1].x)) + " " + fixed2(std::max(corners[0].y, corners[1].y)) + ")" + ": ";
    const std::vector<std::string> lines = {"Mean distance of ROI " + c + fixed2(mean) + "   mm",
                                            "Fit plane distance of ROI " + c + fixed2(plane) + "   mm",
                                            "Planarity of ROI" + c + fixed2(planarity)};
    const float width = footer_width(lines);

    ImGui::PushFont(font);
    footer_line("Mean value", r, kMeanOffset, width, lines[0], almost_white_bg);
    footer_line("Plane distance", r, kPlaneOffset, width, lines[1], almost_white_bg);
    footer_line("Planarity", r, kPlanarityOffset, width, lines[2], almost_white_bg);
    ImGui::PopFont();
}

// Follows a drag like the depth variant, but on release hands the region to the device. The cache
// parameter is unnamed because no frame is read.
void stream_model::show_color_stream_footer_by_ae_roi(viewer_model* viewer, ImFont*, const rect& r, mouse_info& mouse,
                                                      QX_IMAGE_CACHE&) {
    if (!dev || dev->stream_type != subdevice_model::kColorType) return;
    static roi_drag drag;

    if (!pointer_taken_by_dialog(mouse)) {
        track_drag_anchor(*this, mouse);
        // The drag step stands first in the condition because it must run on every frame; the
        // support query is reached only after a release.
        if (step_roi_drag(*dev, drag, r, mouse.cursor, mouse.mouse_down) == roi_step::released &&
            dev->support_aec_roi_show()) {
            std::string message;
            if (dev->set_aec_roi(message)) {
                if (viewer != nullptr) viewer->notifications.add_log(message);
            } else {
                // The region was not accepted. Both calls come before draw_region below, which
                // reads the region again in this same frame.
                dev->set_roi_draw_flag(false);
                dev->update_roi_info();
            }
        }
    }
    draw_region(*dev, r);
}

}  // namespace orvantis
