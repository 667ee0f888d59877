// A tap on a device's parse functions: every image handed to a parse
// function (by the live frame callback or by the record-file player) is
// listed with its header values, its emulator frame stamp and a hash of its
// bytes before the device's own parse function runs. One tap is installed
// at a time; install it while no thread of the device runs. Header-only.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "CallbackData.h"

namespace vxtest {

// One image as a parse function saw it.
struct TappedImage {
    int32_t component = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    int32_t size = 0;
    uint32_t stamp = 0;  // the emulator's frame number: the first four bytes
    uint64_t hash = 0;   // FNV-1a of the bytes

    bool operator==(const TappedImage&) const = default;
};

inline uint64_t fnv1a(const uint8_t* bytes, size_t size) {
    constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t hash = kOffsetBasis;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kPrime;
    return hash;
}

inline TappedImage tapped(int32_t component, int32_t width, int32_t height, int32_t format, const uint8_t* bytes,
                          int32_t size) {
    TappedImage image{component, width, height, format, size, 0, 0};
    if (bytes == nullptr || size <= 0) return image;
    if (size >= static_cast<int32_t>(sizeof image.stamp)) std::memcpy(&image.stamp, bytes, sizeof image.stamp);
    image.hash = fnv1a(bytes, static_cast<size_t>(size));
    return image;
}

class ImageTap {
public:
    // Puts the tap in front of the four parse functions of `data`; the
    // destructor gives them back.
    explicit ImageTap(CallbackData& data) : m_data(&data) {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_tap = this;
        m_depth = data.parse_depth;
        m_color = data.parse_color;
        m_left = data.parse_ir_left;
        m_right = data.parse_ir_right;
        data.parse_depth = &parseDepth;
        data.parse_color = &parseColor;
        data.parse_ir_left = &parseLeft;
        data.parse_ir_right = &parseRight;
    }
    ~ImageTap() {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (m_data != nullptr) {
            m_data->parse_depth = m_depth;
            m_data->parse_color = m_color;
            m_data->parse_ir_left = m_left;
            m_data->parse_ir_right = m_right;
        }
        s_tap = nullptr;
    }
    ImageTap(const ImageTap&) = delete;
    ImageTap& operator=(const ImageTap&) = delete;

    // For a device that goes before the tap: its parse functions are not
    // given back.
    void forget() {
        std::lock_guard<std::mutex> lock(s_mutex);
        m_data = nullptr;
    }

    std::vector<TappedImage> images() const {
        std::lock_guard<std::mutex> lock(s_mutex);
        return m_images;
    }
    size_t count(int32_t component) const {
        std::lock_guard<std::mutex> lock(s_mutex);
        size_t n = 0;
        for (const TappedImage& image : m_images) n += image.component == component ? 1 : 0;
        return n;
    }

private:
    static void note(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& cache, ImageParseFn ImageTap::*next) {
        ImageParseFn parse = nullptr;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            if (s_tap == nullptr) return;
            s_tap->m_images.push_back(tapped(static_cast<int32_t>(image.componentID), image.width, image.height,
                                             image.pixelFormat, static_cast<const uint8_t*>(image.buffer), image.size));
            parse = s_tap->*next;
        }
        if (parse != nullptr) parse(data, image, cache);
    }
    static void parseDepth(CallbackData* d, QX_IMAGE_DATA& i, QX_IMAGE_CACHE& c) { note(d, i, c, &ImageTap::m_depth); }
    static void parseColor(CallbackData* d, QX_IMAGE_DATA& i, QX_IMAGE_CACHE& c) { note(d, i, c, &ImageTap::m_color); }
    static void parseLeft(CallbackData* d, QX_IMAGE_DATA& i, QX_IMAGE_CACHE& c) { note(d, i, c, &ImageTap::m_left); }
    static void parseRight(CallbackData* d, QX_IMAGE_DATA& i, QX_IMAGE_CACHE& c) { note(d, i, c, &ImageTap::m_right); }

    static inline std::mutex s_mutex;
    static inline ImageTap* s_tap = nullptr;

    CallbackData* m_data;
    ImageParseFn m_depth = nullptr;
    ImageParseFn m_color = nullptr;
    ImageParseFn m_left = nullptr;
    ImageParseFn m_right = nullptr;
    std::vector<TappedImage> m_images;
};

}  // namespace vxtest
