/*
 * Turns a depth image into a blue-green-red picture in stages that pass their data on through
 * members. Compute marks the invalid pixels in invalid_mask and copies the input to depth;
 * scaleAutomatic or scaleFixed then replaces depth with an 8-bit image. From those bytes colour
 * makes the picture, and Compute blackens the masked pixels last. The mask has to be taken first,
 * because scaling overwrites the depths it is compared from.
 */
#include "DepthRender.h"

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kHalfTable = DepthRender::kTableSize / 2;
constexpr int kDepthValues = 65536;
constexpr double kByteMax = 255.0;
// The share of valid pixels cut off at each end of the automatic range.
constexpr double kOutlierShare = 0.01;
// The range used when no pixel holds depth.
constexpr int kEmptySpan = 2000;

// Classic: red to yellow over the first half, then on to blue.
constexpr double kClassicBlue = 50, kClassicBlueRise = 205;
constexpr double kClassicGreenTop = 200, kClassicGreenFall = 96;
constexpr double kClassicRed = 255;

// The 8-bit value of every pixel d: (d - low) x 255 / span, rounded and
// saturated to 16 bits, then to 8; formed in double so far depths round as
// near ones do. A span of 0 (all valid pixels equal) counts as 1.
cv::Mat scaleToByte(const cv::Mat& depth, double low, double span) {
    if (span == 0) span = 1;
    cv::Mat bytes(depth.size(), CV_8UC1);
    for (int r = 0; r < depth.rows; ++r) {
        const uint16_t* in = depth.ptr<uint16_t>(r);
        uint8_t* out = bytes.ptr<uint8_t>(r);
        for (int c = 0; c < depth.cols; ++c) {
            // With low 1000 and span 2000, depth 1800 gives 800 x 255 / 2000 = 102. Depths under
            // low saturate to 0, and 5000 gives 510, which the next cast limits to 255.
            const uint16_t wide = cv::saturate_cast<uint16_t>((in[c] - low) * kByteMax / span);
            out[c] = cv::saturate_cast<uint8_t>(wide);
        }
    }
    return bytes;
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
        // The second ramp starts at (50, 200, 255), the point the first one was approaching, so
        // the colours join without a jump at entry 128.
        color_table[kHalfTable + j] =
            cv::Scalar(kClassicBlue + kClassicBlueRise * t, kClassicGreenTop - kClassicGreenFall * t,
                       kClassicRed - kClassicRed * t);
    }
}

void DepthRender::scaleAutomatic() {
    std::vector<int> histogram(kDepthValues, 0);
    long valid = 0;
    for (int r = 0; r < depth.rows; ++r) {
        const uint16_t* row = depth.ptr<uint16_t>(r);
        for (int c = 0; c < depth.cols; ++c) {
            // Counted in, invalid pixels would shift the cut-offs at both ends.
            if (row[c] == invalid_value) continue;
            ++histogram[row[c]];
            ++valid;
        }
    }
    int low = 0, span = kEmptySpan;
    if (valid > 0) {
        // The cast drops the fraction: 1000 valid pixels give 10, so low becomes the 11th smallest
        // depth and high the 11th largest. Under 100 valid pixels the threshold is 0 and the true
        // minimum and maximum are used.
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
        // A range narrower than range_min is widened about its middle, so small differences do not
        // spread over the whole palette: 1000 to 1100 with range_min 500 gives mid 1050, low 800
        // and span 500.
        if (range_min > high - low) {
            const int mid = (high + low) / 2;
            const int half = range_min / 2;
            low = (mid - half) & (kDepthValues - 1);
            span = ((mid + half) & (kDepthValues - 1)) - low;
        } else {
            span = high - low;
        }
    }
    depth = scaleToByte(depth, low, span);
}

void DepthRender::scaleFixed() {
    const uint16_t top = static_cast<uint16_t>(range_max);
    const uint16_t bottom = static_cast<uint16_t>(range_min);
    for (int r = 0; r < depth.rows; ++r) {
        uint16_t* row = depth.ptr<uint16_t>(r);
        uint8_t* mask = invalid_mask.ptr<uint8_t>(r);
        for (int c = 0; c < depth.cols; ++c) {
            if (row[c] > top) {
                row[c] = top;
                // Marking the pixel here makes Compute paint it black, so a clamped depth does not
                // show as the end colour. Depths equal to either limit stay visible.
                mask[c] = UINT8_MAX;
            } else if (row[c] < bottom) {
                row[c] = bottom;
                mask[c] = UINT8_MAX;
            }
        }
    }
    depth = scaleToByte(depth, bottom, static_cast<double>(top) - bottom);
}

cv::Mat DepthRender::colour() const {
    switch (color_type) {
    case kColorTable: {
        cv::Mat out(depth.size(), CV_8UC3);
        for (int r = 0; r < depth.rows; ++r) {
            const uint8_t* in = depth.ptr<uint8_t>(r);
            cv::Vec3b* px = out.ptr<cv::Vec3b>(r);
            for (int c = 0; c < depth.cols; ++c) {
                // A table shorter than 256 entries leaves the rest black.
                if (in[c] >= color_table.size()) {
                    px[c] = cv::Vec3b(0, 0, 0);
                    continue;
                }
                const cv::Scalar& entry = color_table[in[c]];
                // The casts cut off fractions, and the entry's fourth component is not used.
                px[c] = cv::Vec3b(static_cast<uint8_t>(entry[0]), static_cast<uint8_t>(entry[1]),
                                  static_cast<uint8_t>(entry[2]));
            }
        }
        return out;
    }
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

cv::Mat DepthRender::Compute(const cv::Mat& depth_image) {
    cv::Mat image = depth_image;
    // The conversion allocates a new buffer for image, so the caller's pixels keep their type and
    // values.
    if (image.depth() != CV_16U) depth_image.convertTo(image, CV_16U);
    // A caller that fills color_table itself must clear reset_table first, or its entries are
    // replaced here.
    if (reset_table) {
        buildClassicTable();
        reset_table = false;
    }
    cv::compare(image, cv::Scalar(invalid_value), invalid_mask, cv::CMP_EQ);
    // scaleFixed clamps in place, so without the clone it would write into the caller's image.
    depth = image.clone();
    if (auto_range != 0) {
        scaleAutomatic();
    } else {
        scaleFixed();
    }
    cv::Mat out = colour();
    // An unknown color_type yields an empty image, which is returned as it is.
    if (!out.empty()) out.setTo(cv::Scalar(0, 0, 0), invalid_mask);
    return out;
}
