// Fuzz target: display conversion and the registration intake (registration
// and Color3D) of the viewer's frame pipeline fed any pixel format,
// component, width, height, stated size and bytes (JPEG streams among them,
// whose headers may claim any size), with the undistortion switches, tables
// and calibrations chosen by the input. For the intake a whole partner frame
// (16 x 8 colour for a depth frame, 16 x 8 depth otherwise) is queued first,
// so the fuzzed frame completes a pair.
//
// Input layout (little endian), then the image bytes:
//   0      format selector (a known format, or the next four bytes raw)
//   1      component selector
//   2..3   width (int16)
//   4..5   height (int16)
//   6..7   stated size minus the number of image bytes (int16)
//   8      switches: 1 IR undistortion, 2 colour undistortion, 4 tables of
//          the stated dimensions, 8 regenerated depth calibration, 16 no
//          device depth calibration, 32 registration intake, 64 Color3D
//          intake (instead of display conversion)
//   9      depth colour scheme
//   10     depth scale selector
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "post_processing_filters_v2.h"

namespace {

constexpr int32_t kFormats[] = {
    QX_PIXEL_FORMAT_MONO,          QX_PIXEL_FORMAT_BAYER8GB,  QX_PIXEL_FORMAT_BAYER8BG,  QX_PIXEL_FORMAT_BAYER8GR,
    QX_PIXEL_FORMAT_BAYER8RG,      QX_PIXEL_FORMAT_DEPTH16,   QX_PIXEL_FORMAT_YVYU,      QX_PIXEL_FORMAT_YUYV,
    QX_PIXEL_FORMAT_MONO16,        QX_PIXEL_FORMAT_RGB,       QX_PIXEL_FORMAT_BGR,       QX_PIXEL_FORMAT_JPEG,
    QX_PIXEL_FORMAT_MJPG,          QX_PIXEL_FORMAT_MONO10P,   QX_PIXEL_FORMAT_BAYER10GB, QX_PIXEL_FORMAT_BAYER10BG,
    QX_PIXEL_FORMAT_BAYER10GR,     QX_PIXEL_FORMAT_BAYER10RG, QX_PIXEL_FORMAT_MONO12P,   QX_PIXEL_FORMAT_BAYER12GB,
    QX_PIXEL_FORMAT_BAYER12BG,     QX_PIXEL_FORMAT_BAYER12GR, QX_PIXEL_FORMAT_BAYER12RG, QX_PIXEL_FORMAT_XYZ48,
    QX_PIXEL_FORMAT_TOF_IR_MONO16,
};
constexpr size_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

constexpr int32_t kComponents[] = {
    static_cast<int32_t>(QX_COMPONENT_DEPTH),    static_cast<int32_t>(QX_COMPONENT_LEFT_IR),
    static_cast<int32_t>(QX_COMPONENT_RIGHT_IR), static_cast<int32_t>(QX_COMPONENT_COLOR),
    static_cast<int32_t>(QX_COMPONENT_AUX),
};
constexpr size_t kComponentCount = sizeof(kComponents) / sizeof(kComponents[0]);

constexpr float kDepthScales[] = {1.0f, 0.25f, 0.1f, 4.0f};

constexpr size_t kHeaderBytes = 11;
constexpr uint8_t kIrUndistort = 1;
constexpr uint8_t kColourUndistort = 2;
constexpr uint8_t kTables = 4;
constexpr uint8_t kRegenerated = 8;
constexpr uint8_t kNoDeviceCalib = 16;
constexpr uint8_t kRegistration = 32;
constexpr uint8_t kColor3D = 64;
constexpr int kPartnerWidth = 16;
constexpr int kPartnerHeight = 8;
// Tables are built only for images up to this many pixels, so a large
// stated size costs no time outside the code under test.
constexpr int64_t kMaxTablePixels = 1 << 16;

int16_t read16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

QX_CAMERA_CALIB_INFO calibration(int width, int height) {
    QX_CAMERA_CALIB_INFO calib{};
    calib.intrinsicWidth = width;
    calib.intrinsicHeight = height;
    calib.intrinsic.data[0] = 500.0f;
    calib.intrinsic.data[2] = static_cast<float>(width) / 2.0f;
    calib.intrinsic.data[4] = 500.0f;
    calib.intrinsic.data[5] = static_cast<float>(height) / 2.0f;
    calib.intrinsic.data[8] = 1.0f;
    for (int i = 0; i < 4; ++i) calib.extrinsic.data[i * 5] = 1.0f;
    return calib;
}

// Tables that shift the image a little, so some sources fall outside.
void shiftTables(int width, int height, std::vector<float>& x, std::vector<float>& y) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    x.resize(pixels);
    y.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        x[i] = static_cast<float>(i % static_cast<size_t>(width)) + 1.5f;
        y[i] = static_cast<float>(i / static_cast<size_t>(width)) - 0.5f;
    }
}

// A whole partner frame for the pairing step: a depth ramp, or colour bars.
QX_IMAGE_CACHE partner(bool depth) {
    QX_IMAGE_CACHE frame;
    frame.width = kPartnerWidth;
    frame.height = kPartnerHeight;
    const size_t pixels = static_cast<size_t>(kPartnerWidth) * kPartnerHeight;
    if (depth) {
        frame.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
        frame.componentID = static_cast<int32_t>(QX_COMPONENT_DEPTH);
        frame.data.resize(pixels * sizeof(uint16_t));
        auto* values = reinterpret_cast<uint16_t*>(frame.data.data());
        for (size_t i = 0; i < pixels; ++i) values[i] = static_cast<uint16_t>(i % 5 == 0 ? 0 : 800 + 10 * i);
    } else {
        frame.pixelFormat = QX_PIXEL_FORMAT_RGB;
        frame.componentID = static_cast<int32_t>(QX_COMPONENT_COLOR);
        frame.data.resize(pixels * 3);
        for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<uint8_t>(i * 29);
    }
    frame.size = static_cast<int32_t>(frame.data.size());
    return frame;
}

// Every result states no more bytes than it holds.
void check(const std::vector<QX_IMAGE_CACHE>& results) {
    for (const QX_IMAGE_CACHE& result : results) {
        if (result.size < 0 || static_cast<size_t>(result.size) > result.data.size()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
    if (length < kHeaderBytes) return 0;
    static QX_CAMERA_CALIB_INFO deviceCalib = calibration(640, 480);

    QX_IMAGE_CACHE frame;
    frame.pixelFormat = bytes[0] < kFormatCount ? kFormats[bytes[0]] : static_cast<int32_t>(bytes[0]) << 24;
    frame.componentID = kComponents[bytes[1] % kComponentCount];
    frame.width = read16(bytes + 2);
    frame.height = read16(bytes + 4);
    const size_t imageBytes = length - kHeaderBytes;
    frame.size = static_cast<int32_t>(static_cast<int64_t>(imageBytes) + read16(bytes + 6));
    frame.data.assign(bytes + kHeaderBytes, bytes + length);
    const uint8_t switches = bytes[8];
    const int scheme = static_cast<int8_t>(bytes[9]);
    const float depthScale = kDepthScales[bytes[10] % (sizeof(kDepthScales) / sizeof(kDepthScales[0]))];

    orvantis::post_processing_filters_v2 pipe;
    pipe.depth_calib = (switches & kNoDeviceCalib) != 0 ? nullptr : &deviceCalib;
    pipe.color_calib = &deviceCalib;
    pipe.ir_undistort = (switches & kIrUndistort) != 0;
    pipe.color_undistort = (switches & kColourUndistort) != 0;
    if ((switches & kRegenerated) != 0) {
        pipe.new_depth_calib = std::make_unique<QX_CAMERA_CALIB_INFO>(calibration(frame.width, frame.height));
    }
    const int64_t pixels = static_cast<int64_t>(frame.width) * frame.height;
    if ((switches & kTables) != 0 && frame.width > 0 && frame.height > 0 && pixels <= kMaxTablePixels) {
        for (auto* pair : {&pipe.depth_map_x, &pipe.color_map_x, &pipe.left_ir_map_x, &pipe.right_ir_map_x}) {
            std::vector<float>* y = pair == &pipe.depth_map_x     ? &pipe.depth_map_y
                                    : pair == &pipe.color_map_x   ? &pipe.color_map_y
                                    : pair == &pipe.left_ir_map_x ? &pipe.left_ir_map_y
                                                                  : &pipe.right_ir_map_y;
            shiftTables(frame.width, frame.height, *pair, *y);
        }
    }

    if ((switches & (kRegistration | kColor3D)) != 0) {
        pipe.new_color_calib = std::make_unique<QX_CAMERA_CALIB_INFO>(calibration(kPartnerWidth, kPartnerHeight));
        const bool fuzzedIsDepth = frame.pixelFormat == QX_PIXEL_FORMAT_DEPTH16 ||
                                   frame.pixelFormat == QX_PIXEL_FORMAT_XYZ48 ||
                                   frame.componentID == static_cast<int32_t>(QX_COMPONENT_DEPTH);
        QX_IMAGE_CACHE other = partner(!fuzzedIsDepth);
        const bool color3D = (switches & kRegistration) == 0;
        if (color3D) {
            check(pipe.orvantis_map_color3D(other, scheme, depthScale));
            check(pipe.orvantis_map_color3D(frame, scheme, depthScale));
        } else {
            check(pipe.orvantis_image_registration(other, scheme, depthScale));
            check(pipe.orvantis_image_registration(frame, scheme, depthScale));
        }
        return 0;
    }

    const std::vector<QX_IMAGE_CACHE> results = pipe.orvantis_image_display(frame, scheme, depthScale);
    if (results.size() != 1) __builtin_trap();
    check(results);
    return 0;
}
