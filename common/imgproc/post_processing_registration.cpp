// Registration and Color3D: each call converts one depth or colour frame and
// queues it for pairing, then, once the newest depth frame and the newest
// colour frame form a new pair, registers them (four images: depth seen from
// the colour camera, the undistorted colour, the depth, colour seen from the
// depth camera) or paints the colour onto the depth grid (one image with the
// depth's points).
#include <QXApi.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "ImgProc.h"
#include "PixelFormatRules.h"
#include "UndistortTables.h"
#include "liborvantis.h"
#include "post_processing_filters_v2.h"

namespace orvantis {

namespace {

// No conversion code: the rule's kind says what is done.
constexpr int kNoCode = -1;

constexpr int kRgbBytes = 3;
constexpr int kDepthBytes = 2;
// A point nearer than this (mm) has no depth: its Color3D pixel is black.
constexpr double kMinPointDepth = 0.001;
// Median filter aperture of the colour seen from the depth camera.
constexpr int kMedianAperture = 3;
// Scale of result 0's points: the registered depth values are taken as they are.
constexpr float kRegisteredDepthScale = 1.0f;

enum class Intake { Convert, CopyRgb, Depth16, Jpeg, Xyz48 };

// How one input pixel format is taken in. The image must hold the bytes its
// format and dimensions need (JPEG: no bound).
struct IntakeRule {
    int32_t format;
    Intake kind;
    int code;
};

constexpr IntakeRule kIntakeRules[] = {
    {QX_PIXEL_FORMAT_MONO, Intake::Convert, kCodeMono},
    {QX_PIXEL_FORMAT_BAYER8GB, Intake::Convert, kCodeBayerGb},
    {QX_PIXEL_FORMAT_BAYER8BG, Intake::Convert, kCodeBayerBg},
    {QX_PIXEL_FORMAT_BAYER8GR, Intake::Convert, kCodeBayerGr},
    {QX_PIXEL_FORMAT_BAYER8RG, Intake::Convert, kCodeBayerRg},
    {QX_PIXEL_FORMAT_DEPTH16, Intake::Depth16, kNoCode},
    {QX_PIXEL_FORMAT_YUYV, Intake::Convert, kCodeYuyv},
    {QX_PIXEL_FORMAT_RGB, Intake::CopyRgb, kNoCode},
    {QX_PIXEL_FORMAT_BGR, Intake::Convert, kCodeBgr},
    {QX_PIXEL_FORMAT_JPEG, Intake::Jpeg, kNoCode},
    {QX_PIXEL_FORMAT_MONO10P, Intake::Convert, kCodeRaw10Mono},
    {QX_PIXEL_FORMAT_BAYER10GB, Intake::Convert, kCodeRaw10BayerGb},
    {QX_PIXEL_FORMAT_BAYER10BG, Intake::Convert, kCodeRaw10BayerBg},
    {QX_PIXEL_FORMAT_BAYER10GR, Intake::Convert, kCodeRaw10BayerGr},
    {QX_PIXEL_FORMAT_BAYER10RG, Intake::Convert, kCodeRaw10BayerRg},
    {QX_PIXEL_FORMAT_MONO12P, Intake::Convert, kCodeRaw12Mono},
    {QX_PIXEL_FORMAT_BAYER12GB, Intake::Convert, kCodeRaw12BayerGb},
    {QX_PIXEL_FORMAT_BAYER12BG, Intake::Convert, kCodeRaw12BayerBg},
    {QX_PIXEL_FORMAT_BAYER12GR, Intake::Convert, kCodeRaw12BayerGr},
    {QX_PIXEL_FORMAT_BAYER12RG, Intake::Convert, kCodeRaw12BayerRg},
    // Depth the depth parse already reduced from the point image.
    {QX_PIXEL_FORMAT_XYZ48, Intake::Xyz48, kNoCode},
};

const IntakeRule* intake_rule(int32_t format) {
    for (const IntakeRule& rule : kIntakeRules) {
        if (rule.format == format) return &rule;
    }
    return nullptr;
}

// Bytes of the image actually present: its size, bounded by its array.
int64_t bytes_present(const QX_IMAGE_CACHE& frame) {
    if (frame.size <= 0) return 0;
    return std::min<int64_t>(frame.size, static_cast<int64_t>(frame.data.size()));
}

size_t pixel_count(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// Decodes a JPEG into scratch as RGB; false when it cannot be decoded.
bool decode_jpeg(tjhandle decompressor, const QX_IMAGE_CACHE& frame, QX_IMAGE_CACHE& scratch) {
    const int64_t present = bytes_present(frame);
    if (present <= 0) return false;
    return decode_jpeg_rgb(decompressor, frame.data.data(), static_cast<unsigned long>(present), scratch.data,
                           scratch.width, scratch.height);
}

// Converts the frame by its pixel format and queues it for pairing; an
// image that cannot be converted, or holds fewer bytes than its size
// claims, queues nothing.
void queue_for_pairing(post_processing_filters_v2& pipe, const QX_IMAGE_CACHE& frame) {
    const IntakeRule* rule = intake_rule(frame.pixelFormat);
    if (rule == nullptr || frame.width <= 0 || frame.height <= 0) return;
    if (bytes_present(frame) < imageBytesNeeded(frame.pixelFormat, frame.width, frame.height)) {
        LOG_WARNING("Registration: " << frame.width << "x" << frame.height << " image of format 0x" << std::hex
                                     << frame.pixelFormat << std::dec << " holds only " << bytes_present(frame)
                                     << " bytes");
        return;
    }
    QX_IMAGE_CACHE scratch;
    scratch.width = frame.width;
    scratch.height = frame.height;
    scratch.componentID = frame.componentID;
    const size_t count = pixel_count(frame.width, frame.height);

    switch (rule->kind) {
    case Intake::Depth16:
        scratch.data.assign(frame.data.begin(), frame.data.begin() + count * kDepthBytes);
        break;
    case Intake::Xyz48:
        if (!pipe.new_depth_calib) return;
        scratch.data.assign(count * kDepthBytes, 0);
        remapOrCopy(frame.data.data(), scratch.data.data(), frame.width, frame.height, CV_16UC1, pipe.depth_map_x,
                    pipe.depth_map_y, cv::INTER_NEAREST, pipe.registration_remapped);
        break;
    case Intake::CopyRgb:
        scratch.data.assign(frame.data.begin(), frame.data.begin() + count * kRgbBytes);
        break;
    case Intake::Convert:
        scratch.data.assign(count * kRgbBytes, 0);
        if (ImgProc::cvtColor(frame.data.data(), scratch.data.data(), frame.width, frame.height, rule->code, 0, 0,
                              1.0f) != 0) {
            return;
        }
        break;
    case Intake::Jpeg:
        LOG_DEBUG("QX_PIXEL_FORMAT_JPEG");
        if (!decode_jpeg(pipe.jpeg_decompressor, frame, scratch)) return;
        break;
    }

    if (rule->kind == Intake::Depth16 || rule->kind == Intake::Xyz48) {
        scratch.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
        scratch.size = static_cast<int32_t>(scratch.data.size());
        pipe.depth_pair_queue->push(scratch);
    } else {
        scratch.pixelFormat = QX_PIXEL_FORMAT_RGB;
        scratch.size = static_cast<int32_t>(scratch.data.size());
        pipe.color_pair_queue->push(scratch);
    }
}

// An RGB result of width x height with zeroed pixels, and zeroed points when
// asked for, in `result`'s storage (an empty cache from the pipeline).
QX_IMAGE_CACHE prepared_result(QX_IMAGE_CACHE result, int width, int height, int32_t component, bool with_points) {
    result.width = width;
    result.height = height;
    result.componentID = component;
    result.pixelFormat = QX_PIXEL_FORMAT_RGB;
    result.size = width * height * kRgbBytes;
    result.data.assign(pixel_count(width, height) * kRgbBytes, 0);
    if (with_points) result.points.assign(pixel_count(width, height) * sizeof(QX_VECT_3F), 0);
    return result;
}

QX_VECT_3F* points_of(QX_IMAGE_CACHE& result) { return reinterpret_cast<QX_VECT_3F*>(result.points.data()); }

const uint16_t* depth_of(const QX_IMAGE_CACHE& frame) { return reinterpret_cast<const uint16_t*>(frame.data.data()); }

// Renders a 16-bit depth image in the colour scheme into result's data.
void render_depth(const uint16_t* depth, int width, int height, int scheme, float depth_scale, QX_IMAGE_CACHE& result) {
    ImgProc::cvtColor(depth, result.data.data(), width, height, kCodeDepthRender, 0, scheme, depth_scale);
}

// True when the pair's images hold what their sizes say.
bool pair_is_whole(const QX_IMAGE_CACHE& depth, const QX_IMAGE_CACHE& color) {
    if (depth.width <= 0 || depth.height <= 0 || color.width <= 0 || color.height <= 0) return false;
    return depth.data.size() >= pixel_count(depth.width, depth.height) * kDepthBytes &&
           color.data.size() >= pixel_count(color.width, color.height) * kRgbBytes;
}

}  // namespace

std::vector<QX_IMAGE_CACHE> post_processing_filters_v2::orvantis_image_registration(QX_IMAGE_CACHE& frame, int scheme,
                                                                                    float depth_scale) {
    if (frame.data.empty()) return {};
    queue_for_pairing(*this, frame);
    if (!get_new_rgbd_frame()) return {};

    const int dw = depth_slot.width;
    const int dh = depth_slot.height;
    const int cw = color_slot.width;
    const int ch = color_slot.height;
    std::vector<QX_IMAGE_CACHE> results;
    results.push_back(prepared_result(take_result_cache(), cw, ch, QX_COMPONENT_DEPTH, true));
    results.push_back(prepared_result(take_result_cache(), cw, ch, QX_COMPONENT_COLOR, false));
    results.push_back(prepared_result(take_result_cache(), dw, dh, QX_COMPONENT_DEPTH, true));
    results.push_back(prepared_result(take_result_cache(), dw, dh, QX_COMPONENT_COLOR, false));
    orvantis_do_register(depth_slot, color_slot, results[0], results[1], results[2], results[3], scheme, depth_scale);
    clear_new_frame_status();
    return results;
}

void post_processing_filters_v2::orvantis_do_register(QX_IMAGE_CACHE& depth, QX_IMAGE_CACHE& color,
                                                      QX_IMAGE_CACHE& result0, QX_IMAGE_CACHE& result1,
                                                      QX_IMAGE_CACHE& result2, QX_IMAGE_CACHE& result3, int scheme,
                                                      float depth_scale) {
    if (!pair_is_whole(depth, color)) return;
    const QX_CAMERA_CALIB_INFO* C = new_color_calib ? new_color_calib.get() : color_calib;
    const QX_CAMERA_CALIB_INFO* D = new_depth_calib ? new_depth_calib.get() : depth_calib;
    const int dw = depth.width;
    const int dh = depth.height;
    const int cw = color.width;
    const int ch = color.height;
    const size_t depth_pixels = pixel_count(dw, dh);

    remapOrCopy(color.data.data(), result1.data.data(), cw, ch, CV_8UC3, color_map_x, color_map_y, cv::INTER_LINEAR,
                registration_remapped);

    // Depth seen from the colour camera: projected at the depth image's
    // width and the colour image's aspect ratio, then resized to the colour
    // image.
    {
        const int rows = static_cast<int>(static_cast<int64_t>(dw) * ch / cw);
        // The projection needs a cleared target; the points are all written.
        std::vector<uint16_t>& target = registration_projected;
        target.assign(pixel_count(dw, rows), 0);
        std::vector<QX_VECT_3F>& points = registration_points;
        points.resize(depth_pixels);
        QX_CAMERA_EXTRINSIC inverse{};
        QX_STATUS status = rows > 0 ? QX_SUCCESS : QX_ERR_INVALID_PARAMETER;
        if (status == QX_SUCCESS) {
            status = QXMapDepthImageToPoint3d(D, dw, dh, depth_of(depth), points.data(), depth_scale);
        }
        if (status == QX_SUCCESS) status = QXInvertExtrinsic(C != nullptr ? &C->extrinsic : nullptr, &inverse);
        if (status == QX_SUCCESS) {
            status = QXMapPoint3dToPoint3d(&inverse, points.data(), static_cast<int32_t>(depth_pixels), points.data());
        }
        if (status == QX_SUCCESS) {
            status = QXMapPoint3dToDepthImage(C, points.data(), static_cast<uint32_t>(depth_pixels),
                                              static_cast<uint32_t>(dw), static_cast<uint32_t>(rows), target.data(),
                                              depth_scale);
        }
        if (status != QX_SUCCESS) {
            LOG_ERROR("Map depth image to color failed, ret: " << status);
            return;
        }
        cv::Mat projected(rows, dw, CV_16UC1, target.data());
        cv::Mat& registered = registration_resized;
        cv::resize(projected, registered, cv::Size(cw, ch), 0, 0, cv::INTER_NEAREST);
        const auto* registered_depth = registered.ptr<uint16_t>();
        render_depth(registered_depth, cw, ch, scheme, depth_scale, result0);
        QXMapDepthImageToPoint3d(C, cw, ch, registered_depth, points_of(result0), kRegisteredDepthScale);
        const auto* raw = reinterpret_cast<const uint8_t*>(registered_depth);
        result0.depth_raw.assign(raw, raw + pixel_count(cw, ch) * kDepthBytes);
    }

    // Colour seen from the depth camera, taken from the undistorted colour.
    const int status = ImgProc::qx_map_color_to_depth_coordinate(
        D, dw, dh, depth_of(depth), C, cw, ch, result1.data.data(), result3.data.data(), 0, depth_scale);
    if (status != QX_SUCCESS) {
        LOG_ERROR("Map color image to depth failed, ret: " << status);
        return;
    }
    cv::Mat mapped(dh, dw, CV_8UC3, result3.data.data());
    cv::Mat& filtered = registration_filtered;
    cv::medianBlur(mapped, filtered, kMedianAperture);
    filtered.copyTo(mapped);

    render_depth(depth_of(depth), dw, dh, scheme, depth_scale, result2);
    QXMapDepthImageToPoint3d(D, dw, dh, depth_of(depth), points_of(result2), depth_scale);
}

std::vector<QX_IMAGE_CACHE> post_processing_filters_v2::orvantis_map_color3D(QX_IMAGE_CACHE& frame, int scheme,
                                                                             float depth_scale) {
    if (frame.data.empty()) {
        std::printf("#####orvantis_map_color3D input image err.\n");
        std::fflush(stdout);
        return {};
    }
    if (frame.pixelFormat == QX_PIXEL_FORMAT_DEPTH16) doTofDepthImageUndistort(frame);
    queue_for_pairing(*this, frame);
    if (!get_new_rgbd_frame()) return {};

    std::vector<QX_IMAGE_CACHE> results;
    results.push_back(
        prepared_result(take_result_cache(), depth_slot.width, depth_slot.height, QX_COMPONENT_DEPTH, true));
    orvantis_map_color_to_depth(depth_slot, color_slot, results[0], scheme, depth_scale);
    clear_new_frame_status();
    return results;
}

void post_processing_filters_v2::orvantis_map_color_to_depth(QX_IMAGE_CACHE& depth, QX_IMAGE_CACHE& color,
                                                             QX_IMAGE_CACHE& result, int /*scheme*/,
                                                             float depth_scale) {
    if (!pair_is_whole(depth, color)) return;
    const int dw = depth.width;
    const int dh = depth.height;
    const int cw = color.width;
    const int ch = color.height;
    std::vector<uint8_t> undistorted(pixel_count(cw, ch) * kRgbBytes);
    remapOrCopy(color.data.data(), undistorted.data(), cw, ch, CV_8UC3, color_map_x, color_map_y, cv::INTER_LINEAR,
                registration_remapped);

    const QX_CAMERA_CALIB_INFO* C = new_color_calib ? new_color_calib.get() : color_calib;
    const QX_CAMERA_CALIB_INFO* D = new_depth_calib ? new_depth_calib.get() : depth_calib;
    std::vector<uint8_t> mapped(pixel_count(dw, dh) * kRgbBytes);
    const int status = ImgProc::qx_map_color_to_depth_coordinate(D, dw, dh, depth_of(depth), C, cw, ch,
                                                                 undistorted.data(), mapped.data(), 0, depth_scale);
    if (status != QX_SUCCESS) {
        LOG_ERROR("Map color image to depth failed, ret: " << status);
        return;
    }
    result.componentID = QX_COMPONENT_DEPTH;
    result.pixelFormat = QX_PIXEL_FORMAT_RGB;
    result.width = dw;
    result.height = dh;
    result.size = dw * dh * kRgbBytes;
    result.points.assign(pixel_count(dw, dh) * sizeof(QX_VECT_3F), 0);
    QXMapDepthImageToPoint3d(D, dw, dh, depth_of(depth), points_of(result), depth_scale);
    const QX_VECT_3F* points = points_of(result);
    for (size_t i = 0; i < pixel_count(dw, dh); ++i) {
        if (std::isnan(points[i].z) || static_cast<double>(points[i].z) < kMinPointDepth) {
            std::memset(mapped.data() + i * kRgbBytes, 0, kRgbBytes);
        }
    }
    result.data = std::move(mapped);
}

}  // namespace orvantis
