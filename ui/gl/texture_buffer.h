// A GL texture the viewer keeps: the splash picture, or the last frame of a
// stream tile, with the fixed-function drawing of that texture (opaque or
// blended, zoomed, as a zoom preview), the region marks over a tile and the
// axes of the 3D view. The texture's name is 0 until the first upload, and
// the texture is deleted with the object, so a buffer lives and dies on the
// UI thread while the GL context exists.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "QXImageCache.h"
#include "rect.h"

namespace orvantis {

class texture_buffer {
public:
    // The tile size a JPEG frame gets, whatever its own header says.
    static constexpr int kJpegWidth = 2592;
    static constexpr int kJpegHeight = 1944;
    // The zoom preview: a square of this side, kept this far inside the tile
    // at the sides and (header and footer bars) at the top and bottom.
    static constexpr float kPreviewSide = 141;
    static constexpr float kPreviewMarginX = 10;
    static constexpr float kPreviewMarginY = 27;

    texture_buffer() = default;
    ~texture_buffer();
    texture_buffer(const texture_buffer&) = delete;
    texture_buffer& operator=(const texture_buffer&) = delete;

    // Uploads a width x height RGBA image (rows top first, nearest
    // filtering, edges clamped); names the texture on the first upload.
    void upload_rgba(int width, int height, const std::uint8_t* pixels);

    // Re-specifies the texture from a frame: MONO as 8-bit grey, MONO16 as
    // 16-bit grey, RGB as colour, rows tightly packed. Another format, an
    // empty image or an image shorter than width x height x bytes per pixel
    // keeps the previous image (the last two with a debug line). The frame
    // becomes the one the texture shows: it must outlive that link (the view
    // model's frame records live for the whole run) or the link must be
    // cleared first (clear_last_frame). GL reads the frame in place; it is
    // not copied. The int is not used.
    void orvantis_upload(QX_IMAGE_CACHE& frame, int unused = 0);
    // A temporary frame would leave the link dangling at once.
    void orvantis_upload(QX_IMAGE_CACHE&& frame, int unused = 0) = delete;

    // Draws the part `normalized_zoom` of the texture into the screen
    // rectangle `r`: alpha 1 opaque, otherwise alpha x image + (1 - alpha)
    // x what is already there.
    void show(const rect& r, float alpha, const rect& normalized_zoom);
    // The textured quad: texture part `tex` onto screen rectangle `r`, row 0
    // at the top. The caller binds and enables the texture.
    static void draw_texture(const rect& tex, const rect& r);
    // The whole texture in a small framed box at the bottom right of the
    // tile's image rectangle `r`, with the visible part outlined in white;
    // nothing while `normalized_zoom` shows the whole image.
    void show_preview(const rect& r, const rect& normalized_zoom);
    // Region marks over `r`: for each point (an offset from r's top left) a
    // horizontal and a vertical line across `r`, and with two or more points
    // the rectangle between the first two filled; red for type 0, green
    // otherwise, at opacity `alpha`.
    static void draw_roi(const rect& r, const std::vector<float2>& points, int type, float alpha);
    // The x (red), y (green) and z (blue) axes of length `size` with
    // arrowheads, lines `width` wide, in the current transform.
    static void draw_axes(float size, float width);

    // A copy of the frame the texture shows (header values, reserved 0, and
    // all four arrays); an empty frame when there is none.
    QX_IMAGE_CACHE get_last_frame();
    bool has_last_frame();
    // Forgets the frame the texture shows (the texture keeps its image).
    void clear_last_frame();

    unsigned get_gl_handle() const { return texture_id; }

    unsigned texture_id = 0;
    bool preview_shown = false;
    rect preview_rect;

private:
    std::mutex texture_mutex;  // guards last_frame and the upload
    QX_IMAGE_CACHE* last_frame = nullptr;
};

}  // namespace orvantis
