/*
 * Moves images into a GL texture and draws them with fixed-function calls. Stream frames arrive
 * through orvantis_upload(), which also remembers the frame's address so that get_last_frame() can
 * copy it later; the mutex covers that pointer. show() and show_preview() draw from the texture
 * itself and not from the remembered frame. The region marks and axes are static and need only a
 * current context and transform.
 */
#include "texture_buffer.h"

#include <algorithm>
#include <cstddef>

#include <sys/types.h>

#include "gl_api.h"
#include "liborvantis.h"

namespace orvantis {

namespace {

// Bytes per pixel of a format the texture takes; 0 for any other.
struct upload_format {
    int bytes_per_pixel = 0;
    GLenum source_format = 0;
    GLenum source_type = 0;
};

// The result describes the layout of the source bytes only. An unlisted format yields all zeros,
// and the caller tests bytes_per_pixel to skip the upload.
upload_format format_of(int32_t pixel_format) {
    switch (pixel_format) {
    case QX_PIXEL_FORMAT_MONO:
        return {1, GL_LUMINANCE, GL_UNSIGNED_BYTE};
    case QX_PIXEL_FORMAT_MONO16:
        LOG_DEBUG("QX_PIXEL_FORMAT_MONO16");
        return {2, GL_LUMINANCE, GL_UNSIGNED_SHORT};
    case QX_PIXEL_FORMAT_RGB:
        LOG_DEBUG("QX_PIXEL_FORMAT_RGB\n");
        return {3, GL_RGB, GL_UNSIGNED_BYTE};
    default:
        return {};
    }
}

// The image bytes a frame really holds: its size value, but never more than
// its array.
std::size_t image_length(const QX_IMAGE_CACHE& frame) {
    // Zero and negative sizes leave before the cast, which would turn -1 into a huge unsigned
    // value.
    if (frame.size <= 0) return 0;
    return std::min(static_cast<std::size_t>(frame.size), frame.data.size());
}

// Acts on the texture bound at the time of the call. The minifying filter matters most: GL's
// default expects mipmaps, and with only level 0 supplied the texture would be incomplete and not
// sampled.
void set_filters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

constexpr float kAxisTip = 1.1f;        // arrow tip, in axis lengths
constexpr float kAxisHeadHalf = 0.05f;  // half the arrowhead's base
constexpr float kFrameOffset = 0.5f;    // the preview frame lies half a unit out
constexpr float kFrameRightOffset = 0.125f;

}  // namespace

texture_buffer::~texture_buffer() {
    if (texture_id) glDeleteTextures(1, &texture_id);
}

void texture_buffer::upload_rgba(int width, int height, const std::uint8_t* pixels) {
    if (!texture_id) glGenTextures(1, &texture_id);
    glBindTexture(GL_TEXTURE_2D, texture_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    set_filters();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_buffer::orvantis_upload(QX_IMAGE_CACHE& frame, int) {
    // Held to the end of the upload, so a concurrent clear_last_frame() waits until GL has
    // finished reading the frame's array.
    std::lock_guard<std::mutex> lock(texture_mutex);
    // Linked before the checks below, so a frame whose image is then skipped is still the one
    // get_last_frame() reports.
    last_frame = &frame;
    if (!texture_id) glGenTextures(1, &texture_id);
    const std::size_t length = image_length(frame);
    if (length == 0) {
        LOG_DEBUG(liborvantis::format("orvantis_upload : image data is empty(%zd)!\n", static_cast<ssize_t>(0)));
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture_id);
    const upload_format f = format_of(frame.pixelFormat);
    if (f.bytes_per_pixel) {
        // Signs are checked before the casts to size_t. For a 640 x 480 RGB frame, needed is 640 *
        // 480 * 3 = 921600 bytes, and a shorter array must not reach glTexImage2D, which would
        // read past its end.
        const bool negative = frame.width < 0 || frame.height < 0;
        const std::size_t needed = negative ? 0
                                            : static_cast<std::size_t>(frame.width) *
                                                  static_cast<std::size_t>(frame.height) *
                                                  static_cast<std::size_t>(f.bytes_per_pixel);
        if (negative || length < needed) {
            LOG_DEBUG(liborvantis::format("orvantis_upload : image data too short for %d x %d (%zu of %zu bytes)",
                                          frame.width, frame.height, length, needed));
        } else {
            // GL's default alignment of 4 would expect padded rows: an RGB row 5 pixels wide has
            // 15 bytes, but GL would step 16 and skew the image.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // The stored format is GL_RGB for every source format; a luminance value is spread
            // equally to red, green and blue.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, frame.width, frame.height, 0, f.source_format, f.source_type,
                         frame.data.data());
        }
    }
    set_filters();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_buffer::show(const rect& r, float alpha, const rect& normalized_zoom) {
    glEnable(GL_BLEND);
    // The factors are the reverse of the usual pair and match the inverted vertex alpha below.
    // With alpha 0.25 the vertex alpha is 0.75, so an RGB texture is weighted 1 - 0.75 = 0.25 and
    // the background 0.75.
    glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
    glColor4f(1, 1, 1, 1 - alpha);
    glBindTexture(GL_TEXTURE_2D, texture_id);
    glEnable(GL_TEXTURE_2D);
    draw_texture(normalized_zoom, r);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
}

// The strip takes the left edge first and then the right, bottom before top on each, which joins
// the four corners into one quad.
void texture_buffer::draw_texture(const rect& tex, const rect& r) {
    glBegin(GL_QUAD_STRIP);
    glTexCoord2f(tex.x, tex.y + tex.h);
    glVertex2f(r.x, r.y + r.h);
    glTexCoord2f(tex.x, tex.y);
    glVertex2f(r.x, r.y);
    glTexCoord2f(tex.x + tex.w, tex.y + tex.h);
    glVertex2f(r.x + r.w, r.y + r.h);
    glTexCoord2f(tex.x + tex.w, tex.y);
    glVertex2f(r.x + r.w, r.y);
    glEnd();
}

// Works in two passes: the picture and its black frame with texturing on, then the white outline
// of the visible part with texturing off. preview_shown and preview_rect record the outcome, and
// preview_rect keeps its old value when nothing is shown.
void texture_buffer::show_preview(const rect& r, const rect& normalized_zoom) {
    // A tile without a side has no aspect ratio to fit the box to.
    if (!(r.w > 0) || !(r.h > 0)) {
        // The negated comparisons also catch a NaN side.
        preview_shown = false;
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture_id);
    glEnable(GL_TEXTURE_2D);

    // The square begins at the tile's bottom right corner, outside the container. For a 400 x 300
    // tile at the origin it starts at (400, 300), while the container is 380 x 246 at (10, 27);
    // enclose_in() supplies the final place.
    const rect square{r.x + r.w, r.y + r.h, kPreviewSide, kPreviewSide};
    const rect container{r.x + kPreviewMarginX, r.y + kPreviewMarginY, r.w - 2 * kPreviewMarginX,
                         r.h - 2 * kPreviewMarginY};
    const rect box = square.adjust_ratio(float2{r.w, r.h}).enclose_in(container);

    // Zoomed means that applying the zoom to the tile gives a rectangle other than the tile
    // itself.
    const bool zoomed = !(normalized_zoom.unnormalize(r) == r);
    if (!zoomed) {
        preview_shown = false;
    } else {
        glColor4f(1, 1, 1, 1);
        draw_texture(rect{0, 0, 1, 1}, box);
        // Texturing is still enabled, but under the default modulate mode black stays black
        // whatever texel is sampled.
        glColor4f(0, 0, 0, 1);
        glBegin(GL_LINE_LOOP);
        glVertex2f(box.x - kFrameOffset, box.y - kFrameOffset);
        glVertex2f(box.x + box.w + kFrameRightOffset, box.y - kFrameOffset);
        glVertex2f(box.x + box.w + kFrameRightOffset, box.y + box.h + kFrameOffset);
        glVertex2f(box.x - kFrameOffset, box.y + box.h + kFrameOffset);
        glEnd();
        preview_shown = true;
        preview_rect = box;
    }

    // Must precede the outline, whose white would otherwise be multiplied by a texel.
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);

    if (zoomed) {
        // Applying the tile's zoom to the box marks the same fraction of the image at preview
        // scale.
        const rect seen = normalized_zoom.unnormalize(box);
        glLineWidth(1);
        glColor4f(1, 1, 1, 1);
        glBegin(GL_LINE_STRIP);
        glVertex2f(seen.x, seen.y);
        glVertex2f(seen.x, seen.y + seen.h);
        glVertex2f(seen.x + seen.w, seen.y + seen.h);
        glVertex2f(seen.x + seen.w, seen.y);
        glVertex2f(seen.x, seen.y);
        glEnd();
    }
}

void texture_buffer::draw_roi(const rect& r, const std::vector<float2>& points, int type, float alpha) {
    glEnable(GL_BLEND);
    glLineWidth(1);
    if (type == 0)
        glColor4f(1, 0, 0, alpha);
    else
        glColor4f(0, 1, 0, alpha);
    glBegin(GL_LINES);
    for (const float2& p : points) {
        glVertex2f(r.x, r.y + p.y);
        glVertex2f(r.x + r.w, r.y + p.y);
        glVertex2f(r.x + p.x, r.y);
        glVertex2f(r.x + p.x, r.y + r.h);
    }
    // glRectf and glFlush are not allowed between glBegin and glEnd, so the line batch is closed
    // first.
    glEnd();
    if (points.size() >= 2) {
        const float2& a = points[0];
        const float2& b = points[1];
        // The minima and maxima let the two points come in either order: (50, 40) and (10, 20)
        // give the corners (10, 20) and (50, 40).
        glRectf(r.x + std::min(a.x, b.x), r.y + std::min(a.y, b.y), r.x + std::max(a.x, b.x), r.y + std::max(a.y, b.y));
        glFlush();
    }
    glDisable(GL_BLEND);
}

void texture_buffer::draw_axes(float size, float width) {
    // With size 2 the shaft ends at 2, the tip lies at 2.2 and the arrowhead's base reaches 0.1 to
    // each side.
    const float tip = kAxisTip * size;
    const float half = kAxisHeadHalf * size;
    // Per axis: its colour, the coordinate it runs along and the two
    // coordinates its arrowhead's triangles spread into.
    struct axis {
        float r, g, b;
        int along, first, second;
    };
    // The first row is red, runs along coordinate 0 and spreads its head into 1 and 2; the other
    // rows rotate those indices.
    const axis axes[] = {{1, 0, 0, 0, 1, 2}, {0, 1, 0, 1, 2, 0}, {0, 0, 1, 2, 0, 1}};
    // `other` must differ from `along`, because the offset is written second and would overwrite
    // the distance.
    auto vertex = [](int along, float d, int other, float off) {
        float v[3] = {0, 0, 0};
        v[along] = d;
        v[other] = off;
        glVertex3fv(v);
    };
    glBegin(GL_TRIANGLES);
    for (const axis& a : axes) {
        glColor3f(a.r, a.g, a.b);
        // Each head is two flat triangles in perpendicular planes that share the axis, so it does
        // not vanish when one of them is seen edge-on.
        for (int other : {a.first, a.second}) {
            vertex(a.along, tip, other, 0);
            vertex(a.along, size, other, half);
            vertex(a.along, size, other, -half);
        }
    }
    glEnd();
    glLineWidth(width);
    glBegin(GL_LINES);
    for (const axis& a : axes) {
        glColor3f(a.r, a.g, a.b);
        // The offset is 0, so a.first serves only as an index different from a.along.
        vertex(a.along, 0, a.first, 0);
        vertex(a.along, size, a.first, 0);
    }
    glEnd();
}

QX_IMAGE_CACHE texture_buffer::get_last_frame() {
    // The copy is made under the lock, so a thread that clears the link before destroying its
    // frame waits for a copy in progress.
    std::lock_guard<std::mutex> lock(texture_mutex);
    QX_IMAGE_CACHE copy;
    if (!last_frame) return copy;
    copy.size = last_frame->size;
    copy.width = last_frame->width;
    copy.height = last_frame->height;
    copy.componentID = last_frame->componentID;
    copy.pixelFormat = last_frame->pixelFormat;
    copy.reserved = 0;
    copy.data = last_frame->data;
    copy.points = last_frame->points;
    copy.depth_raw = last_frame->depth_raw;
    copy.aux = last_frame->aux;
    return copy;
}

bool texture_buffer::has_last_frame() {
    std::lock_guard<std::mutex> lock(texture_mutex);
    return last_frame != nullptr;
}

void texture_buffer::clear_last_frame() {
    std::lock_guard<std::mutex> lock(texture_mutex);
    last_frame = nullptr;
}

}  // namespace orvantis
