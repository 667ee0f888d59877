/*
 * Prepares a camera's colour ISP by writing a fixed sequence of settings and then loading the
 * calibration stored in the camera, if there is one. ColorIspInitSetting drives it: it makes sure
 * an ISP handle exists, reads the device info and image modes, has color_isp_rows turn them into
 * feature and byte pairs, and writes those in order. Working out the rows makes no camera calls,
 * so the choices depend only on the values passed in. The ISP handle and the calibration bytes are
 * kept in the OrvantisDevice and outlast the call.
 */
#include "color_isp_setup.h"

#include <algorithm>
#include <cstring>

#include "QXApiAdapter.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "qx_device_ids.h"

namespace orvantis::dev {

namespace {

// Black level and its gain of the early colour cameras; later cameras
// deliver images without a black level.
constexpr int32_t kOldBlackLevel = 11;
constexpr float kOldBlackLevelGain = 1.0448979f;
constexpr int32_t kBlackLevel = 0;
constexpr float kBlackLevelGain = 1.0f;
// The ISP finds the Bayer pattern itself.
constexpr int32_t kBayerPatternAuto = 255;
constexpr float kShading[9] = {0.30890417f, 10.633555f,  -6.4334269f, 0.24413759f, 11.739894f,
                               -8.1486225f, 0.12556624f, 11.883595f,  -7.8651924f};
constexpr int32_t kShadingCenter[2] = {640, 480};
constexpr int32_t kCcmOff = 0;
constexpr float kGamma = 1.0f;
constexpr int32_t kAutoBrightOn = 1;
constexpr int32_t kAutoExposureGainOff = 0;
constexpr int32_t kAutoWhiteBalanceOn = 1;

// Firmware from this version on no longer marks an early colour camera.
constexpr int32_t kNewFirmwareMajor = 2;
constexpr int32_t kNewFirmwareMinor = 2;
// An interface type older firmware reports besides USB and Ethernet.
constexpr int32_t kIfaceLegacy = 1;

// Copies the object's raw bytes in the machine's own byte order, so T has to be trivially
// copyable. Arrays bind by reference and keep their full size: two int32_t values give 8 bytes and
// the nine shading floats 36. A handle is stored as the handle value itself.
template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace

// Each part falls back by itself. If the current mode is unknown but the first listed mode is 2560
// x 1920, the current width stays 1280 while the full size becomes 2560 x 1920. Only the first
// list entry counts, so the order of the modes matters.
IspImageSizes isp_image_sizes(std::optional<uint32_t> current_mode, const std::vector<uint32_t>& modes) {
    IspImageSizes sizes;
    if (current_mode) sizes.current_width = modeWidth(*current_mode);
    if (!modes.empty()) {
        sizes.full_width = modeWidth(modes.front());
        sizes.full_height = modeHeight(modes.front());
    }
    return sizes;
}

bool is_old_color_camera(int32_t interface_type, const QX_VERSION_INFO& firmware) {
    // USB decides the matter alone, whatever the firmware version.
    if (interface_type == kIfaceUsb) return true;
    if (interface_type != kIfaceLegacy && interface_type != kIfaceNet) return false;
    // Minor is compared only when major is equal: 1.9 and 2.1 count as early, 2.2 and 3.0 do not.
    return firmware.major < kNewFirmwareMajor ||
           (firmware.major == kNewFirmwareMajor && firmware.minor < kNewFirmwareMinor);
}

// The early-camera test picks the black level and its gain together, so the two always match. The
// resample scale is a whole number: full 2560 over current 1280 gives 2, while 1280 over 1920
// gives 0 and is raised to 1. A current width of 0 skips the division and also gives 1.
std::vector<IspRow> color_isp_rows(int32_t interface_type, const QX_VERSION_INFO& firmware, const IspImageSizes& sizes,
                                   QX_DEV_HANDLE device) {
    const bool old = is_old_color_camera(interface_type, firmware);
    const int32_t image_size[2] = {sizes.full_width, sizes.full_height};
    // A current width the full width does not divide at least once reads as
    // no resampling.
    const int32_t scale = sizes.current_width > 0 ? std::max(1, sizes.full_width / sizes.current_width) : 1;
    // Held in a variable of type QX_COMPONENT_ID so that bytesOf writes that type's size and not
    // the size of the constant's own type.
    const QX_COMPONENT_ID color = QX_COMPONENT_COLOR;
    return {
        {QX_ISP_FEATURE_BLACK_LEVEL, bytesOf(old ? kOldBlackLevel : kBlackLevel)},
        {QX_ISP_FEATURE_BLACK_LEVEL_GAIN, bytesOf(old ? kOldBlackLevelGain : kBlackLevelGain)},
        {QX_ISP_FEATURE_BAYER_PATTERN, bytesOf(kBayerPatternAuto)},
        {QX_ISP_FEATURE_SHADING, bytesOf(kShading)},
        {QX_ISP_FEATURE_SHADING_CENTER, bytesOf(kShadingCenter)},
        {QX_ISP_FEATURE_CCM_ENABLE, bytesOf(kCcmOff)},
        {QX_ISP_FEATURE_CAM_DEV_HANDLE, bytesOf(device)},
        {QX_ISP_FEATURE_CAM_DEV_COMPONENT, bytesOf(color)},
        {QX_ISP_FEATURE_GAMMA, bytesOf(kGamma)},
        {QX_ISP_FEATURE_AUTOBRIGHT, bytesOf(kAutoBrightOn)},
        {QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN, bytesOf(kAutoExposureGainOff)},
        {QX_ISP_FEATURE_IMAGE_SIZE, bytesOf(image_size)},
        {QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, bytesOf(scale)},
        {QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, bytesOf(kAutoWhiteBalanceOn)},
    };
}

namespace {

// The colour image sizes the camera reports.
IspImageSizes read_color_sizes(QX_DEV_HANDLE handle) {
    // Neither read reports its failure to the caller: an unread mode leaves current empty and an
    // unread list leaves modes empty, and isp_image_sizes then keeps its defaults.
    std::optional<uint32_t> current;
    uint32_t value = 0;
    if (QXAdapterGetEnum(handle, QX_COMPONENT_COLOR, kFeatImageMode, &value) == QX_SUCCESS) current = value;
    std::vector<QX_ENUM_ENTRY> entries(kIspModeListCapacity);
    uint32_t filled = 0;
    std::vector<uint32_t> modes;
    if (QXAdapterGetEnumEntryInfo(handle, QX_COMPONENT_COLOR, kFeatImageMode, entries.data(), kIspModeListCapacity,
                                  &filled) == QX_SUCCESS) {
        // The cap keeps the index inside the 10 allocated entries even if filled reports more.
        for (uint32_t i = 0; i < std::min(filled, kIspModeListCapacity); ++i) {
            modes.push_back(static_cast<uint32_t>(entries[i].value));
        }
    }
    return isp_image_sizes(current, modes);
}

// Loads the ISP calibration the camera stores, when it has one. A refused
// load keeps the ISP's defaults; a failed query or read is returned.
QX_STATUS load_isp_blob(OrvantisDevice& device) {
    QX_COMPONENT_ID components = 0;
    // Unlike the later queries, a failure here is not returned: it ends with success, just like a
    // camera without a storage component.
    if (QXAdapterGetComponentIDs(device.handle, &components) != QX_SUCCESS ||
        (components & QX_COMPONENT_STORAGE) == 0) {
        return QX_SUCCESS;
    }
    bool has_blob = false;
    QX_STATUS status = QXAdapterHasFeature(device.handle, QX_COMPONENT_STORAGE, kFeatIspBlob, &has_blob);
    if (status != QX_SUCCESS) return status;
    if (!has_blob) return QX_SUCCESS;
    uint32_t size = 0;
    status = QXAdapterGetByteArraySize(device.handle, QX_COMPONENT_STORAGE, kFeatIspBlob, &size);
    if (status != QX_SUCCESS) return status;
    // Leaves before the assign below, so calibration bytes already held in the device stay
    // unchanged.
    if (size == 0) return QX_SUCCESS;
    // The vector must have its full size before the read, which writes straight into its memory.
    device.isp_calib.assign(size, 0);
    status = QXAdapterGetByteArray(device.handle, QX_COMPONENT_STORAGE, kFeatIspBlob, device.isp_calib.data(), size);
    if (status != QX_SUCCESS) return status;
    if (QXISPLoadConfig(device.isp_handle, device.isp_calib.data(), static_cast<int>(size)) == QX_SUCCESS) {
        LOG_DEBUG("Load RGB ISP Config From Device");
    }
    return QX_SUCCESS;
}

}  // namespace

// An existing ISP handle is reused, and one created here stays in the device even if a later step
// fails, so another attempt writes the rows again without creating a second handle.
QX_STATUS ColorIspInitSetting(OrvantisDevice& device) {
    if (device.isp_handle == nullptr) {
        const QX_STATUS status = QXISPCreate(&device.isp_handle);
        if (status != QX_SUCCESS) {
            // The device panel's event log is not reachable from here yet.
            LOG_ERROR("QXISPCreate failed(" << status << ")");
            return status;
        }
    }
    QX_DEVICE_BASE_INFO info{};
    QX_STATUS status = QXAdapterGetDeviceInfo(device.handle, &info);
    if (status != QX_SUCCESS) {
        LOG_INFO("get device info failed");
        return status;
    }
    const std::vector<IspRow> rows =
        color_isp_rows(info.iface.type, info.firmwareVersion, read_color_sizes(device.handle), device.handle);
    for (const IspRow& row : rows) {
        status = QXISPSetFeature(device.isp_handle, row.feature, row.value.data(), static_cast<int>(row.value.size()));
        // Any other refusal stops at once: the rows before it stay written, and the later rows and
        // the stored calibration are not applied.
        if (status != QX_SUCCESS && row.feature != kIspRowMayFail) return status;
    }
    // Loaded after the rows, so nothing the calibration sets is overwritten by them.
    return load_isp_blob(device);
}

}  // namespace orvantis::dev
