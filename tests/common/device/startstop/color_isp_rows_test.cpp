// The colour ISP's start-up rows: which camera gets the black level, the
// image size and resampling the ISP is told, and the order of the rows.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "color_isp_setup.h"

namespace {

using orvantis::dev::color_isp_rows;
using orvantis::dev::isp_image_sizes;
using orvantis::dev::IspImageSizes;
using orvantis::dev::IspRow;

// Checks the settings prepared for the colour ISP as plain data, with no camera or ISP running.
// color_isp_rows() turns interface type, firmware, image sizes and a device handle into rows of a
// feature ID and raw bytes, and this helper decodes one value from the first row of a feature. The
// index counts elements of T, so T must be the type the row was written with. The tests vary one
// group of inputs at a time and read back only the rows that concern them, except the last, which
// compares the whole sequence.
template <typename T>
T valueOf(const std::vector<IspRow>& rows, QX_ISP_FEATURE_ID feature, int index = 0) {
    for (const IspRow& row : rows) {
        if (row.feature != feature) continue;
        T value{};
        EXPECT_GE(row.value.size(), (index + 1) * sizeof value);
        // The value is held as bytes with no promise of alignment for T, so it is copied out.
        // Index 1 of an int32_t reads bytes 4 to 7.
        std::memcpy(&value, row.value.data() + index * sizeof value, sizeof value);
        return value;
    }
    // ADD_FAILURE() fails the test without returning, which lets a function with a result use it;
    // the caller then goes on with a zero value.
    ADD_FAILURE() << "no row for ISP feature 0x" << std::hex << feature;
    return T{};
}

// Gains are given as bit patterns so that the comparison is exact, with no rounding tolerance.
constexpr uint32_t kBlackLevelGain11 = 0x3F85BF37;  // 1.0448979
constexpr uint32_t kGainOne = 0x3F800000;           // 1.0

// Image mode value: format byte, 12-bit width, 12-bit height.
constexpr uint32_t colorMode(uint32_t width, uint32_t height) { return 0x22000000u | (width << 12) | height; }

struct BlackLevelCase {
    const char* name;
    int32_t interface_type;
    QX_VERSION_INFO firmware;
    int32_t black_level;
    uint32_t gain_bits;
};

TEST(ColorIspRows, BlackLevelFollowsInterfaceAndFirmware) {
    // For types 4 and 1 the level depends on the version, with 2.2 as the first to get 0. Firmware
    // 2.1.9 still gets 11, so the third number does not lift it, and 1.9 shows that the major
    // number decides before the minor. Wi-Fi gets 0 even at 1.0, so old firmware alone is not
    // enough.
    const BlackLevelCase cases[] = {
        {"usb, any firmware", 2, {3, 0, 0, 0}, 11, kBlackLevelGain11},
        {"ethernet, firmware 3.0", 4, {3, 0, 0, 0}, 0, kGainOne},
        {"ethernet, firmware 2.1", 4, {2, 1, 9, 0}, 11, kBlackLevelGain11},
        {"ethernet, firmware 2.2", 4, {2, 2, 0, 0}, 0, kGainOne},
        {"ethernet, firmware 1.9", 4, {1, 9, 0, 0}, 11, kBlackLevelGain11},
        {"type 1, firmware 2.0", 1, {2, 0, 0, 0}, 11, kBlackLevelGain11},
        {"wi-fi, firmware 1.0", 8, {1, 0, 0, 0}, 0, kGainOne},
    };
    for (const BlackLevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<IspRow> rows = color_isp_rows(c.interface_type, c.firmware, IspImageSizes{}, nullptr);
        EXPECT_EQ(valueOf<int32_t>(rows, QX_ISP_FEATURE_BLACK_LEVEL), c.black_level);
        EXPECT_EQ(std::bit_cast<uint32_t>(valueOf<float>(rows, QX_ISP_FEATURE_BLACK_LEVEL_GAIN)), c.gain_bits);
    }
}

struct SizeCase {
    const char* name;
    // The mode now running, or empty when it could not be read.
    std::optional<uint32_t> current;
    std::vector<uint32_t> modes;
    int32_t width, height, scale;
};

TEST(ColorIspRows, ImageSizeIsTheFirstModeAndScaleItsRatioToTheCurrentWidth) {
    // Scale is the first mode's width divided by the current width: 1920 / 960 = 2. A missing side
    // counts as 1280 wide, so 2560 / 1280 = 2 and 1280 / 640 = 2. It never drops below 1: 640 /
    // 1280 would give 0 in integers, and a current width of 0 also yields 1.
    const SizeCase cases[] = {
        {"modes unreadable", std::nullopt, {}, 1280, 960, 1},
        {"full size running", colorMode(1920, 1080), {colorMode(1920, 1080), colorMode(960, 540)}, 1920, 1080, 1},
        {"half size running", colorMode(960, 540), {colorMode(1920, 1080), colorMode(960, 540)}, 1920, 1080, 2},
        {"current unreadable", std::nullopt, {colorMode(2560, 1920)}, 2560, 1920, 2},
        {"list unreadable", colorMode(640, 480), {}, 1280, 960, 2},
        {"current wider than the first mode", colorMode(1280, 960), {colorMode(640, 480)}, 640, 480, 1},
        {"current of width 0", colorMode(0, 0), {colorMode(1280, 960)}, 1280, 960, 1},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<IspRow> rows = color_isp_rows(4, {3, 0, 0, 0}, isp_image_sizes(c.current, c.modes), nullptr);
        EXPECT_EQ(valueOf<int32_t>(rows, QX_ISP_FEATURE_IMAGE_SIZE, 0), c.width);
        EXPECT_EQ(valueOf<int32_t>(rows, QX_ISP_FEATURE_IMAGE_SIZE, 1), c.height);
        EXPECT_EQ(valueOf<int32_t>(rows, QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE), c.scale);
    }
}

TEST(ColorIspRows, FourteenRowsInWriteOrderNamingTheCamerasColourComponent) {
    // Only a distinct, non-null address is needed: the handle is compared as a pointer below, so
    // any local object will do.
    int device = 0;
    QX_DEV_HANDLE handle = &device;
    const std::vector<IspRow> rows = color_isp_rows(2, {3, 0, 0, 0}, IspImageSizes{}, handle);
    const std::vector<QX_ISP_FEATURE_ID> order = {
        QX_ISP_FEATURE_BLACK_LEVEL,
        QX_ISP_FEATURE_BLACK_LEVEL_GAIN,
        QX_ISP_FEATURE_BAYER_PATTERN,
        QX_ISP_FEATURE_SHADING,
        QX_ISP_FEATURE_SHADING_CENTER,
        QX_ISP_FEATURE_CCM_ENABLE,
        QX_ISP_FEATURE_CAM_DEV_HANDLE,
        QX_ISP_FEATURE_CAM_DEV_COMPONENT,
        QX_ISP_FEATURE_GAMMA,
        QX_ISP_FEATURE_AUTOBRIGHT,
        QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN,
        QX_ISP_FEATURE_IMAGE_SIZE,
        QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE,
        QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE,
    };
    // Comparing whole lists catches a missing, repeated or moved row at once, which looking rows
    // up by feature would not.
    std::vector<QX_ISP_FEATURE_ID> written;
    for (const IspRow& row : rows) written.push_back(row.feature);
    EXPECT_EQ(written, order);

    EXPECT_EQ(valueOf<QX_DEV_HANDLE>(rows, QX_ISP_FEATURE_CAM_DEV_HANDLE), handle);
    EXPECT_EQ(valueOf<uint32_t>(rows, QX_ISP_FEATURE_CAM_DEV_COMPONENT), QX_COMPONENT_COLOR);
    EXPECT_EQ(valueOf<int32_t>(rows, QX_ISP_FEATURE_BAYER_PATTERN), 255);
    EXPECT_EQ(valueOf<int32_t>(rows, QX_ISP_FEATURE_SHADING_CENTER, 1), 480);
    // Index 8 is the ninth float of the row, bytes 32 to 35, so the row must hold at least 36
    // bytes.
    EXPECT_FLOAT_EQ(valueOf<float>(rows, QX_ISP_FEATURE_SHADING, 8), -7.8651924f);
    EXPECT_EQ(valueOf<int32_t>(rows, QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE), 1);
}

}  // namespace
