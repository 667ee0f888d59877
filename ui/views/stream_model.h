// One stream tile of the view model: the link to the stream's panel model,
// the size of the stream's last frame, the tile's zoom and drag state, the
// values its footers showed last, and the texture holding its last frame.
// Lives on the UI thread (its texture is a GL object).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <imgui.h>

#include "QXImageCache.h"
#include "rect.h"
#include "texture_buffer.h"

namespace orvantis {

class subdevice_model;
class viewer_model;
struct mouse_info;

class stream_model {
public:
    stream_model();
    stream_model(const stream_model&) = delete;
    stream_model& operator=(const stream_model&) = delete;

    // Links the tile to `sub` (replacing a previous link); the texture no
    // longer refers to a frame.
    void begin_stream(std::shared_ptr<subdevice_model> sub);
    // Takes the frame's size (a JPEG frame counts as 2592 x 1944) and
    // uploads it to the texture, which it returns. The frame must outlive
    // the texture's link to it (see texture_buffer::orvantis_upload). The
    // int is not used.
    std::shared_ptr<texture_buffer> orvantis_upload_frame(QX_IMAGE_CACHE& frame, int unused = 0);
    std::shared_ptr<texture_buffer> orvantis_upload_frame(QX_IMAGE_CACHE&& frame, int unused = 0) = delete;
    // Takes the frame's size without uploading anything.
    void orvantis_update_stream_size(const QX_IMAGE_CACHE& frame);
    // Hides the tile until its next frame; the texture no longer refers to a
    // frame.
    void stream_reset();
    // Shows the tile again.
    void stream_reload();
    // Whether the tile takes a place in the layout: linked to a sub-device
    // that streams, and not reset.
    bool is_stream_visible() const;
    // The size of the stream's last frame, read under the upload lock.
    float2 stream_size();
    // Applies one frame of mouse input (see tile_zoom.h) to the zoom state
    // of the tile's sub-device, which keeps it across views and layouts, and
    // returns it; a tile without a sub-device keeps its own.
    rect get_normalized_zoom(const rect& stream_rect, const mouse_info& mouse, bool held, float factor);

    // ---- headers and footers (stream_model_header.cpp, stream_model_footer.cpp) ----
    // The 32-unit bar above a 2D tile's image rectangle `r`.
    void show_stream_header(ImFont* font, const rect& r, viewer_model& viewer);
    // The bar above a registration tile.
    void show_registration_stream_header(ImFont* font, const rect& r, viewer_model& viewer);
    // Depth under the cursor and at the centre (depth tiles only).
    void show_depth_stream_footer_by_pixel(viewer_model* viewer, ImFont* font, const rect& r, mouse_info& mouse,
                                           QX_IMAGE_CACHE& depth);
    // Region drawing and the region's mean, plane distance and planarity.
    void show_depth_stream_footer_by_roi(viewer_model* viewer, ImFont* font, const rect& r, mouse_info& mouse,
                                         QX_IMAGE_CACHE& depth);
    // Colour bytes under the cursor (colour tiles only).
    void show_color_stream_footer_by_pixel(viewer_model* viewer, ImFont* font, const rect& r, mouse_info& mouse,
                                           QX_IMAGE_CACHE& color);
    // Region drawing that sets the colour camera's auto-exposure region.
    void show_color_stream_footer_by_ae_roi(viewer_model* viewer, ImFont* font, const rect& r, mouse_info& mouse,
                                            QX_IMAGE_CACHE& color);

    // ---- snapshots (stream_model_snapshot.cpp) ----
    // Writes the snapshot files of `frame` (the caller's copy) for this
    // tile's stream under `prefix`; toasts go to the viewer's notifications.
    // True when writing was attempted.
    bool snapshot_frame(const char* prefix, viewer_model& viewer, QX_IMAGE_CACHE& frame) const;

    std::shared_ptr<texture_buffer> texture;
    float2 size;  // guarded by upload_mutex
    std::shared_ptr<subdevice_model> dev;
    bool mouse_dragging = false;
    float2 drag_anchor;
    rect normalized_zoom{0, 0, 1, 1};
    float last_center_depth = 0;
    float last_pixel_depth = 0;
    std::array<std::uint8_t, 3> last_pixel_color{};
    bool is_reset = false;
    mutable std::mutex upload_mutex;
};

// The z value (millimetres) of the cache's point at column x, row y; 0 when
// the cache holds no point there.
float get_depth(QX_IMAGE_CACHE& cache, int x, int y);
// Outlines `r` with fixed-function GL lines in the current colour.
void draw_rect(const rect& r, int line_width);

}  // namespace orvantis
