#include "DepthRender.h"

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kHalfTable = DepthRender::kTableSize / 2;
constexpr int kDepthValues = 65536;
constexpr double kByteMax = 255.0;
// The share of valid pixels cut off at each end of the automatic range.
constexpr double kOutlierShare = 0.01;
// The range used when no pixel holds depth.
constexpr int kEmptySpan = 2000;
// Bytes of one output pixel (blue, green, red or red, green, blue).
constexpr size_t kPixelBytes = 3;

// Classic: red to yellow over the first half, then on to blue.
constexpr double kClassicBlue = 50, kClassicBlueRise = 205;
constexpr double kClassicGreenTop = 200, kClassicGreenFall = 96;
constexpr double kClassicRed = 255;

// The 8-bit value of depth d: (d - low) x 255 / span, rounded and saturated
// to 16 bits, then to 8; formed in double so far depths round as near ones
// do. A span of 0 (all valid pixels equal) counts as 1.
uint8_t scaleToByte(int d, double low, double span) {
    if (span == 0) span = 1;
    const uint16_t wide = cv::saturate_cast<uint16_t>((d - low) * kByteMax / span);
    return cv::saturate_cast<uint8_t>(wide);
}

}  // namespace

void DepthRender::buildClassicTable() {
    color_table.assign(kTableSize, cv::Scalar());
    for (int i = 0; i < kHalfTable; ++i) {
        const double t = static_cast<double>(i) / kHalfTable;
        color_table[i] = cv::Scalar(kClassicBlue, kClassicGreenTop * t, kClassicRed);
    }
    for (int j = 0; j < kHalfTable; ++j) {
        const double t = static_cast<double>(j) / kHalfTable;
        color_table[kHalfTable + j] =
            cv::Scalar(kClassicBlue + kClassicBlueRise * t, kClassicGreenTop - kClassicGreenFall * t,
                       kClassicRed - kClassicRed * t);
    }
}

// One pass counts every value (the one without depth too: its count tells
// the valid share and its presence the lookup range); the range then cuts
// kOutlierShare of the valid pixels off at each end.
DepthRender::Scale DepthRender::automaticScale(const cv::Mat& image) {
    std::vector<int> histogram(kDepthValues, 0);
    for (int r = 0; r < image.rows; ++r) {
        const uint16_t* row = image.ptr<uint16_t>(r);
        for (int c = 0; c < image.cols; ++c) ++histogram[row[c]];
    }
    Scale scale;
    scale.first = 0;
    while (scale.first < kDepthValues - 1 && histogram[scale.first] == 0) ++scale.first;
    scale.last = kDepthValues - 1;
    while (scale.last > scale.first && histogram[scale.last] == 0) --scale.last;

    const long valid = static_cast<long>(image.total()) - histogram[invalid_value];
    histogram[invalid_value] = 0;
    int low = 0, span = kEmptySpan;
    if (valid > 0) {
        const long threshold = static_cast<long>(valid * kOutlierShare);
        long seen = 0;
        for (low = 0; low < kDepthValues; ++low) {
            seen += histogram[low];
            if (seen > threshold) break;
        }
        int high = kDepthValues - 1;
        seen = 0;
        for (; high >= 0; --high) {
            seen += histogram[high];
            if (seen > threshold) break;
        }
        if (range_min > high - low) {
            const int mid = (high + low) / 2;
            const int half = range_min / 2;
            low = (mid - half) & (kDepthValues - 1);
            span = ((mid + half) & (kDepthValues - 1)) - low;
        } else {
            span = high - low;
        }
    }
    scale.low = low;
    scale.span = span;
    return scale;
}

DepthRender::Scale DepthRender::fixedScale(const cv::Mat& image) const {
    double smallest = 0, largest = 0;
    if (!image.empty()) cv::minMaxLoc(image, &smallest, &largest);
    Scale scale;
    scale.first = static_cast<int>(smallest);
    scale.last = static_cast<int>(largest);
    scale.low = static_cast<uint16_t>(range_min);
    scale.span = static_cast<double>(static_cast<uint16_t>(range_max)) - scale.low;
    scale.clamp = true;
    return scale;
}

// Every pixel's results depend on its value alone, so they are worked out
// once per value in first..last (the values present) rather than per pixel.
void DepthRender::buildLookups(const Scale& scale) {
    const int count = scale.last - scale.first + 1;
    byte_of.resize(count);
    black_of.resize(count);
    const uint16_t top = static_cast<uint16_t>(range_max);
    const uint16_t bottom = static_cast<uint16_t>(range_min);
    for (int i = 0; i < count; ++i) {
        int value = scale.first + i;
        bool black = value == invalid_value;
        // A fixed range clamps the values outside it and blacks them out.
        if (scale.clamp && value > top) {
            value = top;
            black = true;
        } else if (scale.clamp && value < bottom) {
            value = bottom;
            black = true;
        }
        byte_of[i] = scaleToByte(value, scale.low, scale.span);
        black_of[i] = black ? UINT8_MAX : 0;
    }
}

cv::Mat DepthRender::colour() const {
    switch (color_type) {
    case kColorRainbow: {
        cv::Mat out;
        cv::applyColorMap(depth, out, cv::COLORMAP_RAINBOW);
        return out;
    }
    case kColorInverseGrey: {
        cv::Mat inverse = UINT8_MAX - depth;
        cv::Mat out;
        cv::cvtColor(inverse, out, cv::COLOR_GRAY2BGR);
        return out;
    }
    default:
        return cv::Mat();
    }
}

// The table path: one lookup per pixel straight into the output, in the
// order asked for; a table shorter than 256 entries leaves the rest black.
void DepthRender::colourFromTable(const cv::Mat& image, const Scale& scale, cv::Mat& out, ChannelOrder order) const {
    cv::Vec3b table[kTableSize];
    for (int i = 0; i < kTableSize; ++i) {
        table[i] = cv::Vec3b(0, 0, 0);
        if (static_cast<size_t>(i) >= color_table.size()) continue;
        const cv::Scalar& entry = color_table[i];
        const uint8_t blue = static_cast<uint8_t>(entry[0]);
        const uint8_t green = static_cast<uint8_t>(entry[1]);
        const uint8_t red = static_cast<uint8_t>(entry[2]);
        table[i] = order == kOrderBgr ? cv::Vec3b(blue, green, red) : cv::Vec3b(red, green, blue);
    }
    // Each colour's three bytes held in the first three bytes of a word
    // (the fourth is 0), so one pixel is one word-wide copy.
    std::vector<uint32_t> colour_of(byte_of.size(), 0);
    for (size_t i = 0; i < byte_of.size(); ++i) {
        if (black_of[i] == 0) std::memcpy(&colour_of[i], table[byte_of[i]].val, kPixelBytes);
    }
    out.create(image.size(), CV_8UC3);
    for (int r = 0; r < image.rows; ++r) {
        const uint16_t* in = image.ptr<uint16_t>(r);
        uint8_t* px = out.ptr<uint8_t>(r);
        if (image.cols == 0) continue;
        // Four bytes per pixel: the fourth lands on the next pixel's first
        // byte, which that pixel then overwrites. The row's last pixel
        // copies its three bytes alone so nothing is written past the row.
        const int last = image.cols - 1;
        for (int c = 0; c < last; ++c) std::memcpy(px + kPixelBytes * c, &colour_of[in[c] - scale.first], 4);
        std::memcpy(px + kPixelBytes * last, &colour_of[in[last] - scale.first], kPixelBytes);
    }
}

void DepthRender::ComputeInto(const cv::Mat& depth_image, cv::Mat& out, ChannelOrder order) {
    cv::Mat image = depth_image;
    if (image.depth() != CV_16U) depth_image.convertTo(image, CV_16U);
    // The pixel loops below trust the size; a malformed one fails here as
    // OpenCV's own functions would.
    CV_Assert(image.rows >= 0 && image.cols >= 0);
    if (reset_table) {
        buildClassicTable();
        reset_table = false;
    }
    const Scale scale = auto_range != 0 ? automaticScale(image) : fixedScale(image);
    buildLookups(scale);
    if (color_type == kColorTable) {
        colourFromTable(image, scale, out, order);
        return;
    }
    // The other colourings work on the 8-bit image and the mask.
    depth.create(image.size(), CV_8UC1);
    invalid_mask.create(image.size(), CV_8UC1);
    for (int r = 0; r < image.rows; ++r) {
        const uint16_t* in = image.ptr<uint16_t>(r);
        uint8_t* bytes = depth.ptr<uint8_t>(r);
        uint8_t* mask = invalid_mask.ptr<uint8_t>(r);
        for (int c = 0; c < image.cols; ++c) {
            bytes[c] = byte_of[in[c] - scale.first];
            mask[c] = black_of[in[c] - scale.first];
        }
    }
    cv::Mat bgr = colour();
    if (bgr.empty()) {
        out.release();
        return;
    }
    bgr.setTo(cv::Scalar(0, 0, 0), invalid_mask);
    if (order == kOrderBgr) {
        bgr.copyTo(out);
    } else {
        cv::cvtColor(bgr, out, cv::COLOR_BGR2RGB);
    }
}

cv::Mat DepthRender::Compute(const cv::Mat& depth_image) {
    cv::Mat out;
    ComputeInto(depth_image, out, kOrderBgr);
    return out;
}
