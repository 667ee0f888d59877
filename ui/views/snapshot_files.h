// The files a stream tile's snapshot writes, as free functions over one
// frame: the kind word of a stream, the file names made from the prefix the
// user chose, the depth frame's metadata text, and one writer per stream
// kind that writes its files and returns the lines of the summary toast.
// Nothing here touches a window, a device or the notifications model; the
// caller reads the device's depth scale and calibration and posts the lines.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <string>

#include "QXImageCache.h"

namespace orvantis {

// Stream types of a sub-device that have a snapshot of their own.
constexpr int kSnapshotStreamDepth = 2;
constexpr int kSnapshotStreamColor = 3;
constexpr int kSnapshotStreamLeftIr = 4;
constexpr int kSnapshotStreamRightIr = 5;

// "depth", "color", "ir_left", "ir_right"; "unknown" for any other type.
const char* snapshot_kind_word(int stream_type);

// The files of one snapshot: prefix + "_" + kind + ".png", ".bmp" and
// "_metadata.csv" (the last two are written for depth only).
struct snapshot_file_names {
    std::string png;
    std::string bmp;
    std::string csv;
};
snapshot_file_names make_snapshot_file_names(const std::string& prefix, const std::string& kind);

// Names used in the metadata file: the frame's stream by component id and
// its pixel format; "unkown" for any value without a name.
const char* metadata_type_name(int32_t component_id);
const char* metadata_format_name(int32_t pixel_format);

// The metadata text of a depth frame, every line ended by "\n": the frame
// lines (type, format, resolution, 2 bytes per pixel, the depth scale), then,
// when calib is not null, an empty line, the intrinsic size and the three
// rows of the intrinsic matrix with 6 decimals.
std::string depth_metadata_text(const QX_IMAGE_CACHE& frame, float depth_scale, const QX_CAMERA_CALIB_INFO* calib);

// What a snapshot writer did.
struct snapshot_outcome {
    // False when the frame's format has no snapshot at all (the summary then
    // holds the message to show); true when the files were attempted.
    bool attempted = true;
    // The lines of the summary toast, each ended by "\n"; may be empty.
    std::string summary;
    // The message of an exception met while writing the metadata file;
    // empty when there was none. Shown as a toast of its own.
    std::string error;
};

// Depth: the raw 16-bit values as a 16-bit PNG (when depth_raw holds exactly
// 2 * width * height bytes), the RGB image bytes as a BMP (when they number
// exactly width * height * 3), and the metadata file.
snapshot_outcome save_depth_snapshot(const std::string& prefix, const QX_IMAGE_CACHE& frame, float depth_scale,
                                     const QX_CAMERA_CALIB_INFO* calib);

// IR (kind "ir_left" or "ir_right"): an 8-bit PNG of a MONO frame or a
// 16-bit PNG of a MONO16 frame; "Illegal IR image format." for any other.
snapshot_outcome save_ir_snapshot(const std::string& prefix, const std::string& kind, const QX_IMAGE_CACHE& frame);

// Colour: an RGB frame reordered to B, G, R, or a MONO frame, as a PNG. Any
// other format writes nothing and gives attempted false with the message
// "This format color image is not support:  " + the format in decimal.
snapshot_outcome save_color_snapshot(const std::string& prefix, const QX_IMAGE_CACHE& frame);

}  // namespace orvantis
