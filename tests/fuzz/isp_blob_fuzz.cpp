// libFuzzer target over the colour ISP's calibration blob: the input is the
// blob as a camera stores it. It is loaded into a fresh ISP handle, then one
// raw 64 x 48 frame runs through the whole chain, so that whatever the blob
// put into the features (shading coefficients and centre, black-level
// columns and gains, defect pixels) is used by the stages.
//
// Besides memory errors the target checks that loading answers 0 or
// "invalid parameter" and that a loaded blob never fails the frame. The
// device calls of automatic exposure are stand-ins: no camera is linked.
// Run by tests/fuzz/run-fuzz.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QXApi.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kImageSize[2] = {kWidth, kHeight};
constexpr int kBgrBytesPerPixel = 3;

// A raw Bayer frame with some structure: a ramp across, bright and dark bands
// down.
std::vector<uint8_t> rawFrame() {
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) frame[size_t(y) * kWidth + x] = static_cast<uint8_t>(x * 4 + (y / 8) * 37);
    }
    return frame;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

// The camera calls automatic exposure makes. This build holds the ISP only,
// and the handle's device stays null: there is no camera to answer.
QX_STATUS QXHasFeature(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, bool*) { return QX_ERR_INVALID_HANDLE; }
QX_STATUS QXGetFeatureInfo(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, QX_FEATURE_INFO*) { return QX_ERR_INVALID_HANDLE; }
QX_STATUS QXGetIntRange(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, QX_INT_RANGE*) { return QX_ERR_INVALID_HANDLE; }
QX_STATUS QXGetInt(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, int32_t*) { return QX_ERR_INVALID_HANDLE; }
QX_STATUS QXSetInt(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, int32_t) { return QX_ERR_INVALID_HANDLE; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> raw = rawFrame();
    std::vector<uint8_t> bgr(raw.size() * kBgrBytesPerPixel);

    QX_ISP_HANDLE isp = nullptr;
    check(QXISPCreate(&isp) == QX_SUCCESS);
    check(QXISPSetFeature(isp, QX_ISP_FEATURE_IMAGE_SIZE, kImageSize, sizeof kImageSize) == QX_SUCCESS);

    const int loaded = QXISPLoadConfig(isp, data, static_cast<int>(size));
    check(loaded == QX_SUCCESS || loaded == QX_ERR_INVALID_PARAMETER);

    QX_IMAGE_DATA input{};
    input.width = kWidth;
    input.height = kHeight;
    input.pixelFormat = QX_PIXEL_FORMAT_BAYER8RG;
    input.buffer = raw.data();
    input.size = static_cast<int32_t>(raw.size());
    QX_IMAGE_DATA output{};
    output.buffer = bgr.data();
    output.size = static_cast<int32_t>(bgr.size());
    check(QXISPProcessImage(isp, &input, &output) == QX_SUCCESS);

    check(QXISPRelease(&isp) == QX_SUCCESS);
    return 0;
}
