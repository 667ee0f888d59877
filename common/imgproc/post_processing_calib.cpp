// Calibrations regenerated for the delivered resolutions and the undistortion
// tables built from them. Compiled with -ffp-contract=off: the reduced
// intrinsic's arithmetic is fixed term by term and must not be fused.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <opencv2/calib3d.hpp>

#include "post_processing_filters_v2.h"

namespace orvantis {

namespace {

constexpr int kIntrinsicCount = 9;
constexpr int kExtrinsicCount = 16;
constexpr int kDistortionCount = 12;
// Distortion coefficients the fisheye model reads.
constexpr int kFisheyeCoefficients = 4;
// Intrinsic entries, row by row.
constexpr int kFx = 0;
constexpr int kCx = 2;
constexpr int kFy = 4;
constexpr int kCy = 5;

// The field of view is measured with this value of pi, in float.
constexpr float kPi = 3.14f;
constexpr double kHalfTurnDegrees = 180.0;
// Above the wide limit the focal length shrinks to kWideFactor, above the
// medium limit to kMediumFactor; narrower lenses keep it.
constexpr float kWideFovDegrees = 90.0f;
constexpr float kMediumFovDegrees = 70.0f;
constexpr float kWideFactor = 0.7f;
constexpr float kMediumFactor = 0.85f;
constexpr float kNarrowFactor = 1.0f;

using Intrinsic = std::array<float, kIntrinsicCount>;

// The calibration's intrinsic scaled to width x height; false (nothing
// written) without a calibration or with a zero calibrated size.
bool scaled_intrinsic(const QX_CAMERA_CALIB_INFO* calib, int width, int height, Intrinsic& out) {
    if (calib == nullptr || calib->intrinsicWidth <= 0 || calib->intrinsicHeight <= 0) return false;
    std::copy(calib->intrinsic.data, calib->intrinsic.data + kIntrinsicCount, out.begin());
    const float sx = static_cast<float>(width) / static_cast<float>(calib->intrinsicWidth);
    const float sy = static_cast<float>(height) / static_cast<float>(calib->intrinsicHeight);
    out[kFx] *= sx;
    out[kCx] *= sx;
    out[kFy] *= sy;
    out[kCy] *= sy;
    return true;
}

// One half of the horizontal field of view, in degrees: the quotient in
// float, the angle in double, rounded to float.
float half_fov_degrees(float offset, float fx) {
    const float quotient = offset / fx;
    return static_cast<float>(kHalfTurnDegrees * std::atan(static_cast<double>(quotient)) / static_cast<double>(kPi));
}

// The scaled intrinsic with fx and fy shrunk for wide lenses.
bool reduced_intrinsic(const QX_CAMERA_CALIB_INFO* calib, int width, int height, Intrinsic& out) {
    if (!scaled_intrinsic(calib, width, height, out)) return false;
    const float fx = out[kFx];
    const float cx = out[kCx];
    const float fov = half_fov_degrees(cx, fx) + half_fov_degrees(static_cast<float>(width) - cx, fx);
    const float factor = fov > kWideFovDegrees ? kWideFactor : fov > kMediumFovDegrees ? kMediumFactor : kNarrowFactor;
    out[kFx] *= factor;
    out[kFy] *= factor;
    return true;
}

// Undistortion tables of a width x height image of the camera: camera matrix
// `camera`, new camera matrix `target`, identity rectification.
void build_tables(const QX_CAMERA_CALIB_INFO& calib, int lens_type, Intrinsic camera, Intrinsic target, int width,
                  int height, std::vector<float>& map_x, std::vector<float>& map_y) {
    const cv::Mat k(3, 3, CV_32F, camera.data());
    const cv::Mat n(3, 3, CV_32F, target.data());
    const cv::Mat rectification = cv::Mat::eye(3, 3, CV_32F);
    const cv::Size size(width, height);
    cv::Mat mx;
    cv::Mat my;
    if (lens_type == post_processing_filters_v2::kLensFisheye) {
        const cv::Mat d(kFisheyeCoefficients, 1, CV_32F, const_cast<float*>(calib.distortion));
        cv::fisheye::initUndistortRectifyMap(k, d, rectification, n, size, CV_32FC1, mx, my);
    } else {
        const cv::Mat d(kDistortionCount, 1, CV_32F, const_cast<float*>(calib.distortion));
        cv::initUndistortRectifyMap(k, d, rectification, n, size, CV_32FC1, mx, my);
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    map_x.assign(mx.ptr<float>(), mx.ptr<float>() + count);
    map_y.assign(my.ptr<float>(), my.ptr<float>() + count);
}

// The stream remapper: tables from the device calibration with K as its own
// new camera matrix, built once. False for a zero size; a calibration that
// cannot be scaled builds nothing.
bool create_remapper(const QX_CAMERA_CALIB_INFO* calib, int lens_type, int width, int height, std::vector<float>& map_x,
                     std::vector<float>& map_y) {
    if (width == 0 || height == 0) return false;
    if (!map_x.empty() || !map_y.empty()) return true;
    Intrinsic k{};
    if (!scaled_intrinsic(calib, width, height, k)) return false;
    build_tables(*calib, lens_type, k, k, width, height, map_x, map_y);
    return true;
}

// A regenerated calibration for width x height with its tables, made once.
bool create_new_calib(const QX_CAMERA_CALIB_INFO* calib, int lens_type, int width, int height, bool copy_extrinsic,
                      std::unique_ptr<QX_CAMERA_CALIB_INFO>& regenerated, std::vector<float>& map_x,
                      std::vector<float>& map_y) {
    if (width == 0 || height == 0) return false;
    if (regenerated) return true;
    Intrinsic k{};
    Intrinsic n{};
    if (!scaled_intrinsic(calib, width, height, k) || !reduced_intrinsic(calib, width, height, n)) return false;
    std::unique_ptr<QX_CAMERA_CALIB_INFO> made(new (std::nothrow) QX_CAMERA_CALIB_INFO{});
    if (!made) return false;
    made->intrinsicWidth = width;
    made->intrinsicHeight = height;
    std::copy(n.begin(), n.end(), made->intrinsic.data);
    std::copy(calib->distortion, calib->distortion + kDistortionCount, made->distortion);
    if (copy_extrinsic) made->extrinsic = calib->extrinsic;
    build_tables(*calib, lens_type, k, n, width, height, map_x, map_y);
    regenerated = std::move(made);
    return true;
}

bool fill_intrinsic(bool made, const Intrinsic& values, std::vector<float>& intrinsic) {
    if (!made) return false;
    intrinsic.assign(values.begin(), values.end());
    return true;
}

bool scaled_into(const QX_CAMERA_CALIB_INFO* calib, int width, int height, std::vector<float>& intrinsic) {
    Intrinsic k{};
    return fill_intrinsic(scaled_intrinsic(calib, width, height, k), k, intrinsic);
}

bool distortion_into(const QX_CAMERA_CALIB_INFO* calib, std::vector<float>& distortion) {
    if (calib == nullptr) return false;
    distortion.assign(calib->distortion, calib->distortion + kDistortionCount);
    return true;
}

}  // namespace

bool post_processing_filters_v2::orvantis_image_create_default_color_remapper(int width, int height) {
    return create_remapper(color_calib, color_lens_type, width, height, color_map_x, color_map_y);
}

bool post_processing_filters_v2::orvantis_image_create_leftIR_remapper(int width, int height) {
    return create_remapper(left_ir_calib, left_ir_lens_type, width, height, left_ir_map_x, left_ir_map_y);
}

bool post_processing_filters_v2::orvantis_image_create_rightIR_remapper(int width, int height) {
    return create_remapper(right_ir_calib, right_ir_lens_type, width, height, right_ir_map_x, right_ir_map_y);
}

bool post_processing_filters_v2::orvantis_image_create_new_depth_calib(int width, int height) {
    // No consumer reads a depth calibration's extrinsic.
    return create_new_calib(depth_calib, depth_lens_type, width, height, false, new_depth_calib, depth_map_x,
                            depth_map_y);
}

bool post_processing_filters_v2::orvantis_image_create_new_color_calib(int width, int height) {
    // Replaces colour tables the default remapper made.
    return create_new_calib(color_calib, color_lens_type, width, height, true, new_color_calib, color_map_x,
                            color_map_y);
}

bool post_processing_filters_v2::orvantis_image_gen_new_depth_cam_intr(int width, int height,
                                                                       std::vector<float>& intrinsic) {
    Intrinsic n{};
    return fill_intrinsic(reduced_intrinsic(depth_calib, width, height, n), n, intrinsic);
}

bool post_processing_filters_v2::orvantis_image_gen_new_color_cam_intr(int width, int height,
                                                                       std::vector<float>& intrinsic) {
    Intrinsic n{};
    return fill_intrinsic(reduced_intrinsic(color_calib, width, height, n), n, intrinsic);
}

bool post_processing_filters_v2::orvantis_image_get_depth_cam_intr(int width, int height,
                                                                   std::vector<float>& intrinsic) {
    return scaled_into(depth_calib, width, height, intrinsic);
}

bool post_processing_filters_v2::orvantis_image_get_color_cam_intr(int width, int height,
                                                                   std::vector<float>& intrinsic) {
    return scaled_into(color_calib, width, height, intrinsic);
}

bool post_processing_filters_v2::orvantis_image_get_leftIR_cam_intr(int width, int height,
                                                                    std::vector<float>& intrinsic) {
    return scaled_into(left_ir_calib, width, height, intrinsic);
}

bool post_processing_filters_v2::orvantis_image_get_rightIR_cam_intr(int width, int height,
                                                                     std::vector<float>& intrinsic) {
    return scaled_into(right_ir_calib, width, height, intrinsic);
}

bool post_processing_filters_v2::orvantis_image_get_depth_cam_distortion(std::vector<float>& distortion) {
    return distortion_into(depth_calib, distortion);
}

bool post_processing_filters_v2::orvantis_image_get_color_cam_distortion(std::vector<float>& distortion) {
    return distortion_into(color_calib, distortion);
}

bool post_processing_filters_v2::orvantis_image_get_leftIR_cam_distortion(std::vector<float>& distortion) {
    return distortion_into(left_ir_calib, distortion);
}

bool post_processing_filters_v2::orvantis_image_get_rightIR_cam_distortion(std::vector<float>& distortion) {
    return distortion_into(right_ir_calib, distortion);
}

bool post_processing_filters_v2::orvantis_image_get_color_cam_extrinsic(std::vector<float>& extrinsic) {
    if (color_calib == nullptr) return false;
    extrinsic.assign(color_calib->extrinsic.data, color_calib->extrinsic.data + kExtrinsicCount);
    return true;
}

}  // namespace orvantis
