// Display conversion: one parsed frame becomes one image the views upload
// (8-bit grey, 16-bit grey or RGB). Depth is coloured and carries its 3D
// points and raw values; JPEG is decoded through TurboJPEG; IR and colour
// are undistorted through the stream's tables when switched on.
//
// Every input is checked against the bytes it holds before a pixel is read:
// record files reach this path, and a damaged one must not make it read past
// the image or allocate what a JPEG header claims.
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ImgProc.h"
#include "PixelFormatRules.h"
#include "UndistortTables.h"
#include "liborvantis.h"
#include "post_processing_filters_v2.h"

namespace orvantis {

namespace {

constexpr int kRgbBytes = 3;

// Colour conversions take no size, scheme or scale.
constexpr int kNoSize = 0;
constexpr int kNoScheme = 0;
constexpr float kUnitScale = 1.0f;

// Whether the input holds every byte its format and dimensions claim; a
// JPEG needs only its stated size to lie within its bytes.
bool holdsImage(const QX_IMAGE_CACHE& frame) {
    if (frame.width < 0 || frame.height < 0 || frame.size < 0) return false;
    if (static_cast<size_t>(frame.size) > frame.data.size()) return false;
    return frame.size >= imageBytesNeeded(frame.pixelFormat, frame.width, frame.height);
}

void logFormat(int32_t format) {
    switch (format) {
    case QX_PIXEL_FORMAT_MONO:
        LOG_DEBUG("QX_PIXEL_FORMAT_MONO");
        break;
    case QX_PIXEL_FORMAT_DEPTH16:
        LOG_DEBUG("QX_PIXEL_FORMAT_DEPTH16");
        break;
    case QX_PIXEL_FORMAT_YUYV:
        LOG_DEBUG("QX_PIXEL_FORMAT_YUYV");
        break;
    case QX_PIXEL_FORMAT_MONO16:
    case QX_PIXEL_FORMAT_TOF_IR_MONO16:
        LOG_DEBUG("QX_PIXEL_FORMAT_MONO16 / QX_PIXEL_FORMAT_TOF_IR_MONO16");
        break;
    case QX_PIXEL_FORMAT_RGB:
        LOG_DEBUG("QX_PIXEL_FORMAT_RGB");
        break;
    case QX_PIXEL_FORMAT_BGR:
        LOG_DEBUG("QX_PIXEL_FORMAT_BGR");
        break;
    case QX_PIXEL_FORMAT_JPEG:
        LOG_DEBUG("QX_PIXEL_FORMAT_JPEG");
        break;
    case QX_PIXEL_FORMAT_XYZ48:
        LOG_DEBUG("QX_PIXEL_FORMAT_XYZ48");
        break;
    default:
        break;
    }
}

// A format in hexadecimal, formatted apart: the log's stream keeps the
// flags it is given for later lines.
std::string hex(int32_t format) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(format));
    return text;
}

size_t pixelCount(const QX_IMAGE_CACHE& image) {
    return static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

// Sets the result to `format` with `bytes` of data.
void shape(QX_IMAGE_CACHE& result, int32_t format, size_t bytes) {
    result.pixelFormat = format;
    result.size = static_cast<int32_t>(bytes);
    result.data.resize(bytes);
}

void unconverted(QX_IMAGE_CACHE& result) {
    result.pixelFormat = 0;
    result.size = 0;
    result.data.clear();
}

// Converts by cvtColor code into an RGB result; format 0 when refused.
void convertToRgb(const QX_IMAGE_CACHE& frame, QX_IMAGE_CACHE& result, int code, int scheme = kNoScheme,
                  float scale = kUnitScale) {
    shape(result, QX_PIXEL_FORMAT_RGB, pixelCount(frame) * kRgbBytes);
    if (ImgProc::cvtColor(frame.data.data(), result.data.data(), frame.width, frame.height, code, kNoSize, scheme,
                          scale) != 0) {
        unconverted(result);
    }
}

// Unpacks a packed grey image into a 16-bit grey result.
void convertTo16(const QX_IMAGE_CACHE& frame, QX_IMAGE_CACHE& result, int code) {
    shape(result, QX_PIXEL_FORMAT_MONO16, pixelCount(frame) * sizeof(uint16_t));
    if (ImgProc::cvtColor(frame.data.data(), result.data.data(), frame.width, frame.height, code, kNoSize, kNoScheme,
                          kUnitScale) != 0) {
        unconverted(result);
    }
}

void copyPixels(const QX_IMAGE_CACHE& frame, QX_IMAGE_CACHE& result, int32_t format, size_t bytesPerPixel) {
    const size_t bytes = pixelCount(frame) * bytesPerPixel;
    shape(result, format, bytes);
    if (bytes > 0) std::memcpy(result.data.data(), frame.data.data(), bytes);
}

// Colours a 16-bit depth image into the result and adds its points (from
// `calibration`) and its raw values.
void renderDepth(const uint16_t* depth, size_t depthBytes, int width, int height,
                 const QX_CAMERA_CALIB_INFO* calibration, int scheme, float depth_scale, QX_IMAGE_CACHE& result) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    shape(result, QX_PIXEL_FORMAT_RGB, pixels * kRgbBytes);
    if (ImgProc::cvtColor(depth, result.data.data(), width, height, kCodeDepthRender, kNoSize, scheme, depth_scale) !=
        0) {
        unconverted(result);
        return;
    }
    result.points.resize(pixels * sizeof(QX_VECT_3F));
    if (QXMapDepthImageToPoint3d(calibration, width, height, depth, reinterpret_cast<QX_VECT_3F*>(result.points.data()),
                                 depth_scale) != QX_SUCCESS) {
        result.points.clear();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(depth);
    result.depth_raw.assign(bytes, bytes + depthBytes);
}

// Undistorts the result in place through the tables (bilinear, border 0).
void undistort(QX_IMAGE_CACHE& result, int type, const std::vector<float>& mapX, const std::vector<float>& mapY) {
    cv::Mat scratch;
    remapOrCopy(result.data.data(), result.data.data(), result.width, result.height, type, mapX, mapY, cv::INTER_LINEAR,
                scratch);
}

// Decodes a JPEG into an RGB result of its own size; format 0 (the input's
// width and height) when it cannot be decoded.
void decodeJpeg(tjhandle decompressor, const QX_IMAGE_CACHE& frame, QX_IMAGE_CACHE& result) {
    if (frame.size <= 0) return;
    int width = 0;
    int height = 0;
    if (!decode_jpeg_rgb(decompressor, frame.data.data(), static_cast<unsigned long>(frame.size), result.data, width,
                         height)) {
        return;
    }
    result.width = width;
    result.height = height;
    result.pixelFormat = QX_PIXEL_FORMAT_RGB;
    result.size = static_cast<int32_t>(result.data.size());
}

// XYZ48 depth (already parsed to 16 bits) is shown undistorted with the
// regenerated depth calibration; format 0 until that calibration exists.
// Tables of another size than the image leave the depth as it came.
void renderUndistortedDepth(const post_processing_filters_v2& pipe, const QX_IMAGE_CACHE& frame, QX_IMAGE_CACHE& result,
                            int scheme, float depth_scale) {
    if (!pipe.new_depth_calib) return;
    std::vector<uint16_t> depth(pixelCount(frame));
    cv::Mat scratch;
    remapOrCopy(frame.data.data(), reinterpret_cast<uint8_t*>(depth.data()), frame.width, frame.height, CV_16UC1,
                pipe.depth_map_x, pipe.depth_map_y, cv::INTER_NEAREST, scratch);
    renderDepth(depth.data(), pixelCount(frame) * sizeof(uint16_t), frame.width, frame.height,
                pipe.new_depth_calib.get(), scheme, depth_scale, result);
}

bool isIrFormat(int32_t format) {
    return format == QX_PIXEL_FORMAT_MONO || format == QX_PIXEL_FORMAT_MONO16 ||
           format == QX_PIXEL_FORMAT_TOF_IR_MONO16;
}

}  // namespace

std::vector<QX_IMAGE_CACHE> post_processing_filters_v2::orvantis_image_display(const QX_IMAGE_CACHE& frame, int scheme,
                                                                               float depth_scale) {
    std::vector<QX_IMAGE_CACHE> results;
    results.push_back(take_result_cache());
    QX_IMAGE_CACHE& result = results.front();
    result.componentID = frame.componentID;
    if (frame.data.empty()) {
        result.pixelFormat = QX_PIXEL_FORMAT_RGB;
        return results;
    }
    result.width = frame.width;
    result.height = frame.height;

    const int32_t format = frame.pixelFormat;
    const bool colour = static_cast<uint32_t>(frame.componentID) == QX_COMPONENT_COLOR;
    logFormat(format);

    if (!holdsImage(frame)) {
        LOG_DEBUG("Display conversion: " << frame.size << " bytes do not hold a " << frame.width << "x" << frame.height
                                         << " image of format " << hex(format));
    } else if (format == QX_PIXEL_FORMAT_MONO) {
        if (colour) {
            convertToRgb(frame, result, kCodeMono);
        } else {
            copyPixels(frame, result, QX_PIXEL_FORMAT_MONO, 1);
        }
    } else if (formatInRange(format, QX_PIXEL_FORMAT_BAYER8GB, kBayerOrders)) {
        convertToRgb(frame, result, kCodeBayerGb + bayerIndex(format, QX_PIXEL_FORMAT_BAYER8GB));
    } else if (format == QX_PIXEL_FORMAT_DEPTH16) {
        renderDepth(reinterpret_cast<const uint16_t*>(frame.data.data()), static_cast<size_t>(frame.size), frame.width,
                    frame.height, depth_calib, scheme, depth_scale, result);
    } else if (format == QX_PIXEL_FORMAT_YUYV) {
        convertToRgb(frame, result, kCodeYuyv);
    } else if (format == QX_PIXEL_FORMAT_MONO16 || format == QX_PIXEL_FORMAT_TOF_IR_MONO16) {
        copyPixels(frame, result, QX_PIXEL_FORMAT_MONO16, sizeof(uint16_t));
    } else if (format == QX_PIXEL_FORMAT_RGB) {
        copyPixels(frame, result, QX_PIXEL_FORMAT_RGB, kRgbBytes);
    } else if (format == QX_PIXEL_FORMAT_BGR) {
        convertToRgb(frame, result, kCodeBgr);
    } else if (format == QX_PIXEL_FORMAT_JPEG) {
        decodeJpeg(jpeg_decompressor, frame, result);
    } else if (format == QX_PIXEL_FORMAT_MONO10P) {
        if (colour) {
            convertToRgb(frame, result, kCodeRaw10Mono);
        } else {
            convertTo16(frame, result, kCodeRaw10To16);
        }
    } else if (formatInRange(format, QX_PIXEL_FORMAT_BAYER10GB, kBayerOrders)) {
        convertToRgb(frame, result, kCodeRaw10BayerGb + bayerIndex(format, QX_PIXEL_FORMAT_BAYER10GB));
    } else if (format == QX_PIXEL_FORMAT_MONO12P) {
        if (colour) {
            convertToRgb(frame, result, kCodeRaw12Mono);
        } else {
            convertTo16(frame, result, kCodeRaw12To16);
        }
    } else if (formatInRange(format, QX_PIXEL_FORMAT_BAYER12GB, kBayerOrders)) {
        convertToRgb(frame, result, kCodeRaw12BayerGb + bayerIndex(format, QX_PIXEL_FORMAT_BAYER12GB));
    } else if (format == QX_PIXEL_FORMAT_XYZ48) {
        renderUndistortedDepth(*this, frame, result, scheme, depth_scale);
    }

    const auto component = static_cast<uint32_t>(frame.componentID);
    if (component == QX_COMPONENT_LEFT_IR || component == QX_COMPONENT_RIGHT_IR) {
        if (!isIrFormat(result.pixelFormat)) {
            LOG_ERROR("Invalid ir image format " << hex(result.pixelFormat));
            return results;
        }
        if (ir_undistort) {
            const int type = result.pixelFormat == QX_PIXEL_FORMAT_MONO ? CV_8UC1 : CV_16UC1;
            if (component == QX_COMPONENT_LEFT_IR) {
                undistort(result, type, left_ir_map_x, left_ir_map_y);
            } else {
                undistort(result, type, right_ir_map_x, right_ir_map_y);
            }
        }
    } else if (component == QX_COMPONENT_COLOR) {
        if (result.pixelFormat != QX_PIXEL_FORMAT_RGB) {
            LOG_ERROR("Invalid color image format " << hex(result.pixelFormat));
            return results;
        }
        if (color_undistort) undistort(result, CV_8UC3, color_map_x, color_map_y);
    }
    return results;
}

}  // namespace orvantis
