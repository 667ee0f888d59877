/*
 * Turns one camera frame into image files and, for depth, a metadata text, and reports what
 * happened as lines of text. Each writer derives its file names from the prefix and a kind word,
 * checks the byte counts against the frame's width and height, copies the pixels into an OpenCV
 * image and writes that, adding one line per image tried. Image data of the wrong size is skipped
 * without a line, so infrared and colour summaries can be empty. No state is kept between calls.
 */
#include "snapshot_files.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstddef>
#include <cstring>
#include <exception>
#include <iomanip>
#include <sstream>

#include "text_file.h"

namespace orvantis {

namespace {

constexpr int kDepthBytesPerPixel = 2;
constexpr int kRgbBytesPerPixel = 3;
constexpr int kMonoBytesPerPixel = 1;
constexpr int kMono16BytesPerPixel = 2;
constexpr int kIntrinsicSide = 3;
constexpr int kIntrinsicDecimals = 6;

const char* const kUnnamed = "unkown";

// Pixels of a frame, or 0 when a side is not positive.
size_t pixel_count(const QX_IMAGE_CACHE& frame) {
    // Tested before the casts below, which would turn a negative side into a huge count.
    if (frame.width <= 0 || frame.height <= 0) {
        return 0;
    }
    return static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
}

// True when the frame's image bytes number exactly pixels * bytes_per_pixel
// and the array really holds them.
bool image_bytes_fit(const QX_IMAGE_CACHE& frame, int bytes_per_pixel) {
    // Zero pixels is refused here, as an empty frame would otherwise match an expected size of 0.
    // A negative size is refused before its cast to unsigned.
    const size_t pixels = pixel_count(frame);
    if (pixels == 0 || frame.size < 0) {
        return false;
    }
    const size_t expected = pixels * static_cast<size_t>(bytes_per_pixel);
    // The declared size and the real array are checked separately: a 640 x 480 RGB frame must
    // declare exactly 921600 bytes, and the array may be longer but not shorter. The copies made
    // afterwards rely on this.
    return static_cast<size_t>(frame.size) == expected && frame.data.size() >= expected;
}

// A copy of the first rows * cols pixels of bytes as an image of the given
// type (the source array need not be aligned for the pixel type).
cv::Mat copy_image(const uint8_t* bytes, int rows, int cols, int type) {
    // A matrix allocated this way has no gaps between rows, so one memcpy fills it. The caller
    // must already have checked that `bytes` holds that many.
    cv::Mat image(rows, cols, type);
    std::memcpy(image.data, bytes, image.total() * image.elemSize());
    return image;
}

// Writes one image; false when OpenCV refuses or throws.
bool write_image(const std::string& path, const cv::Mat& image) {
    // imwrite reports some failures by returning false and others by throwing, for example when no
    // writer fits the file extension; both end as false here.
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

// Writes one image and gives its summary line: what + " snapshot was saved
// to " + path, or "Failed to save " + what + " snapshot to " + path.
std::string write_with_line(const std::string& what, const std::string& path, const cv::Mat& image) {
    if (write_image(path, image)) {
        return what + " snapshot was saved to " + path + "\n";
    }
    return "Failed to save " + what + " snapshot to " + path + "\n";
}

// The RGB image bytes of a frame in B, G, R order.
cv::Mat bgr_from_rgb(const QX_IMAGE_CACHE& frame) {
    // OpenCV's image writer takes three-channel data as B, G, R, so without this swap red and blue
    // would trade places in the file.
    const cv::Mat rgb = copy_image(frame.data.data(), frame.height, frame.width, CV_8UC3);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

}  // namespace

const char* snapshot_kind_word(int stream_type) {
    switch (stream_type) {
    case kSnapshotStreamDepth:
        return "depth";
    case kSnapshotStreamColor:
        return "color";
    case kSnapshotStreamLeftIr:
        return "ir_left";
    case kSnapshotStreamRightIr:
        return "ir_right";
    default:
        return "unknown";
    }
}

// Prefix "cap" and kind "depth" give cap_depth.png, cap_depth.bmp and cap_depth_metadata.csv. The
// prefix may include a directory, as it is only joined as text.
snapshot_file_names make_snapshot_file_names(const std::string& prefix, const std::string& kind) {
    const std::string stem = prefix + "_" + kind;
    return {stem + ".png", stem + ".bmp", stem + "_metadata.csv"};
}

const char* metadata_type_name(int32_t component_id) {
    switch (static_cast<uint32_t>(component_id)) {
    case QX_COMPONENT_DEPTH:
        return "Depth";
    case QX_COMPONENT_LEFT_IR:
        return "Left IR";
    case QX_COMPONENT_RIGHT_IR:
        return "Right IR";
    case QX_COMPONENT_COLOR:
        return "RGB";
    default:
        return kUnnamed;
    }
}

const char* metadata_format_name(int32_t pixel_format) {
    switch (pixel_format) {
    case QX_PIXEL_FORMAT_MONO:
        return "MONO";
    case QX_PIXEL_FORMAT_BAYER8GB:
        return "BAYER8GB";
    case QX_PIXEL_FORMAT_DEPTH16:
        return "DEPTH16";
    case QX_PIXEL_FORMAT_YVYU:
        return "YVYU";
    case QX_PIXEL_FORMAT_YUYV:
        return "YUYV";
    case QX_PIXEL_FORMAT_RGB:
        return "RGB";
    case QX_PIXEL_FORMAT_BGR:
        return "BGR";
    case QX_PIXEL_FORMAT_JPEG:
        return "JPEG";
    case QX_PIXEL_FORMAT_MJPG:
        return "MJPG";
    default:
        return kUnnamed;
    }
}

std::string depth_metadata_text(const QX_IMAGE_CACHE& frame, float depth_scale, const QX_CAMERA_CALIB_INFO* calib) {
    std::ostringstream out;
    out << "Frame Info: \n";
    out << "Type," << metadata_type_name(frame.componentID) << "\n";
    out << "Format," << metadata_format_name(frame.pixelFormat) << "\n";
    out << "Resolution x," << frame.width << "\n";
    out << "Resolution y," << frame.height << "\n";
    out << "Bytes per pixel," << kDepthBytesPerPixel << "\n";
    // Written before the stream is switched to fixed notation, so the scale keeps the default
    // format: 0.001 appears as 0.001, not 0.001000.
    out << "scale unit," << depth_scale << "\n";
    // Without a calibration the text ends after the frame lines, with no empty intrinsic section.
    if (calib == nullptr) {
        return out.str();
    }
    out << "\n";
    out << "IntrinsicWidth," << calib->intrinsicWidth << "\n";
    out << "IntrinsicHeight," << calib->intrinsicHeight << "\n";
    out << "Intrinsic:,\n";
    out << std::fixed << std::setprecision(kIntrinsicDecimals);
    for (int row = 0; row < kIntrinsicSide; ++row) {
        for (int col = 0; col < kIntrinsicSide; ++col) {
            if (col > 0) {
                out << " ";
            }
            // The matrix is read row by row from a flat array: row 1, column 2 is element 5.
            // Values in a row are parted by spaces, not commas.
            out << calib->intrinsic.data[row * kIntrinsicSide + col];
        }
        out << "\n";
    }
    return out.str();
}

// The three files are independent: a skipped or failed image does not stop the next one, and the
// metadata is tried in every case.
snapshot_outcome save_depth_snapshot(const std::string& prefix, const QX_IMAGE_CACHE& frame, float depth_scale,
                                     const QX_CAMERA_CALIB_INFO* calib) {
    snapshot_outcome outcome;
    const snapshot_file_names files = make_snapshot_file_names(prefix, snapshot_kind_word(kSnapshotStreamDepth));
    const size_t pixels = pixel_count(frame);

    // The raw depth is checked on its own byte array, not on the image bytes: 640 x 480 needs
    // exactly 614400. PNG is lossless, so the 16-bit values survive unchanged.
    if (pixels != 0 && frame.depth_raw.size() == pixels * kDepthBytesPerPixel) {
        const cv::Mat depth = copy_image(frame.depth_raw.data(), frame.height, frame.width, CV_16UC1);
        outcome.summary += write_with_line("PNG", files.png, depth);
    }
    // Only the byte count decides here; the frame's pixel format is not looked at.
    if (image_bytes_fit(frame, kRgbBytesPerPixel)) {
        outcome.summary += write_with_line("BMP", files.bmp, bgr_from_rgb(frame));
    }

    // An exception while building or saving the text goes to `error`, and the image lines already
    // gathered in the summary are still returned.
    try {
        const std::string text = depth_metadata_text(frame, depth_scale, calib);
        if (save_file_atomically(files.csv, text) == save_result::saved) {
            outcome.summary += "The frame attributes are saved into " + files.csv;
        } else {
            outcome.summary += "Failed to save the frame attributes to " + files.csv;
        }
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// `kind` only shapes the file name; the pixel format alone picks the bit depth.
snapshot_outcome save_ir_snapshot(const std::string& prefix, const std::string& kind, const QX_IMAGE_CACHE& frame) {
    snapshot_outcome outcome;
    const std::string png = make_snapshot_file_names(prefix, kind).png;
    if (frame.pixelFormat == QX_PIXEL_FORMAT_MONO) {
        if (image_bytes_fit(frame, kMonoBytesPerPixel)) {
            const cv::Mat image = copy_image(frame.data.data(), frame.height, frame.width, CV_8UC1);
            outcome.summary += write_with_line("PNG", png, image);
        }
    } else if (frame.pixelFormat == QX_PIXEL_FORMAT_MONO16) {
        // The two bytes of each pixel are copied as they lie in memory, so they are taken to be in
        // the machine's own byte order.
        if (image_bytes_fit(frame, kMono16BytesPerPixel)) {
            const cv::Mat image = copy_image(frame.data.data(), frame.height, frame.width, CV_16UC1);
            outcome.summary += write_with_line("PNG", png, image);
        }
    } else {
        // `attempted` stays true here, unlike for an unsupported format in save_color_snapshot;
        // the caller learns of it only from the line.
        outcome.summary += "Illegal IR image format.\n";
    }
    return outcome;
}

snapshot_outcome save_color_snapshot(const std::string& prefix, const QX_IMAGE_CACHE& frame) {
    snapshot_outcome outcome;
    const std::string png = make_snapshot_file_names(prefix, snapshot_kind_word(kSnapshotStreamColor)).png;
    if (frame.pixelFormat == QX_PIXEL_FORMAT_RGB) {
        // A supported format with the wrong byte count leaves the summary empty and `attempted`
        // true.
        if (image_bytes_fit(frame, kRgbBytesPerPixel)) {
            outcome.summary += write_with_line("PNG", png, bgr_from_rgb(frame));
        }
    } else if (frame.pixelFormat == QX_PIXEL_FORMAT_MONO) {
        if (image_bytes_fit(frame, kMonoBytesPerPixel)) {
            const cv::Mat image = copy_image(frame.data.data(), frame.height, frame.width, CV_8UC1);
            outcome.summary += write_with_line("PNG", png, image);
        }
    } else {
        // The only place in these writers that clears `attempted`, which lets the caller tell an
        // unsupported format from a failed write.
        outcome.attempted = false;
        outcome.summary = "This format color image is not support:  " + std::to_string(frame.pixelFormat) + "\n";
    }
    return outcome;
}

}  // namespace orvantis
