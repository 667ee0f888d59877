// A GL texture the window keeps (the splash picture): its name is 0 until
// an image is uploaded, and the texture is deleted with the object.
#pragma once

#include <cstdint>

namespace orvantis {

class texture_buffer {
public:
    texture_buffer() = default;
    ~texture_buffer();
    texture_buffer(const texture_buffer&) = delete;
    texture_buffer& operator=(const texture_buffer&) = delete;

    // Uploads a width x height RGBA image (rows top first, nearest
    // filtering, edges clamped); names the texture on the first upload.
    void upload_rgba(int width, int height, const std::uint8_t* pixels);

    unsigned get_gl_handle() const { return _texture; }

private:
    unsigned _texture = 0;
};

}  // namespace orvantis
