/*
 * Helpers for reading a camera's identity texts and judging its colour format, all working on
 * plain buffers and numbers. They share no state and do not call one another, so they can be used
 * in any order. The text helpers accept null and look no further than the size they are given.
 */
#include "qx_device_open.h"

#include <cstring>
#include <string_view>

namespace orvantis::dev {

namespace {
constexpr std::string_view kTechModelOpen = "<tech_model>";
constexpr std::string_view kTechModelClose = "</tech_model>";
}  // namespace

std::string tech_model_from_descriptor(const char* text, std::size_t length) {
    if (text == nullptr) return kUnknownTechModel;
    // The view ends at the first zero byte or at `length`, whichever comes first, so a tag behind
    // a zero byte is not found.
    const std::string_view descriptor(text, strnlen(text, length));
    const std::size_t open = descriptor.find(kTechModelOpen);
    const std::size_t close = descriptor.find(kTechModelClose);
    if (open == std::string_view::npos || close == std::string_view::npos) return kUnknownTechModel;
    const std::size_t begin = open + kTechModelOpen.size();
    // Both tags are searched from the start, so the closing one may come first, and close - begin
    // would then wrap around. For "<tech_model>X1</tech_model>" begin is 12 and close is 14,
    // giving "X1". Adjacent tags give an empty text, not "unknown".
    if (close < begin) return kUnknownTechModel;
    return std::string(descriptor.substr(begin, close - begin));
}

void cut_at_first_dash(char* text, std::size_t capacity) {
    if (text == nullptr || capacity == 0) return;
    // "ab-cd-e" becomes "ab", a leading dash leaves an empty text, and a text without a dash stays
    // as it is.
    char* dash = static_cast<char*>(std::memchr(text, '-', strnlen(text, capacity)));
    if (dash != nullptr) *dash = '\0';
}

bool is_raw_bayer_format(uint32_t format) {
    // Only the top byte is compared, so a whole image-mode value with width and height in its low
    // 24 bits gives the same answer as the bare format.
    switch (format & 0xFF000000u) {
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER8GB):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER8BG):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER8GR):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER8RG):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER10GB):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER10BG):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER10GR):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER10RG):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER12GB):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER12BG):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER12GR):
    case static_cast<uint32_t>(QX_PIXEL_FORMAT_BAYER12RG):
        return true;
    default:
        return false;
    }
}

}  // namespace orvantis::dev
