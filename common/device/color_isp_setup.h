// The colour ISP's start-up settings for one camera: the rows written to a
// fresh ISP handle before a colour stream starts, worked out from the
// camera's interface, firmware and colour image modes, and the set-up that
// applies them and loads the camera's own ISP calibration.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <optional>
#include <vector>

class OrvantisDevice;

namespace orvantis::dev {

// Colour image size the set-up assumes when the camera's modes cannot be read.
inline constexpr int32_t kIspDefaultWidth = 1280;
inline constexpr int32_t kIspDefaultHeight = 960;
// At most this many colour image modes are read for the full size.
inline constexpr uint32_t kIspModeListCapacity = 10;

// One ISP feature and the bytes written to it.
struct IspRow {
    QX_ISP_FEATURE_ID feature;
    std::vector<uint8_t> value;
};

// The colour image sizes the ISP needs: the size the camera delivers now
// and the sensor's full size (the first image mode).
struct IspImageSizes {
    int32_t current_width = kIspDefaultWidth;
    int32_t full_width = kIspDefaultWidth;
    int32_t full_height = kIspDefaultHeight;
};

// Sizes from the current mode value (none when it could not be read) and
// the mode list (empty when it could not be read).
IspImageSizes isp_image_sizes(std::optional<uint32_t> current_mode, const std::vector<uint32_t>& modes);

// An early colour camera whose raw images carry a black level: on the USB
// interface, or on a network or other interface with firmware below 2.2.
bool is_old_color_camera(int32_t interface_type, const QX_VERSION_INFO& firmware);

// The 14 rows in the order they are written. The Bayer-pattern row is the
// one whose refusal is ignored (see kIspRowMayFail).
std::vector<IspRow> color_isp_rows(int32_t interface_type, const QX_VERSION_INFO& firmware, const IspImageSizes& sizes,
                                   QX_DEV_HANDLE device);

// The row whose refusal does not end the set-up.
inline constexpr QX_ISP_FEATURE_ID kIspRowMayFail = QX_ISP_FEATURE_BAYER_PATTERN;

// Creates the device's ISP handle when it has none, writes the rows and
// loads the calibration blob the camera stores. QX_SUCCESS, or the status
// that ended the set-up; failures are logged.
QX_STATUS ColorIspInitSetting(OrvantisDevice& device);

}  // namespace orvantis::dev
