// The option table, the viewer's filter options and the feature-write cache
// on a device without a camera: the cache functions touch only the cache and
// the bind list, the filter options only the device's settings.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_device.h"
#include "qx_option.h"

namespace {

// Exercises the parts of OrvantisDevice that work on its own members alone. Option numbers map to
// SDK features and back, while the filter options map to settings stored in the device. The
// gen_cam functions turn a component, a feature and a value into a cache entry of raw bytes, and
// update_configs stores it, replacing an entry with the same component and feature. Pairs in
// feature_binds make one write count for its partner too. The tests read config_cache directly and
// check the order of its entries as well as their content.
constexpr uint32_t kNotAFeature = 0xFFFFFFFFu;
constexpr uint32_t kExposure = 0x1301;
constexpr uint32_t kDigitalGain = 0x1303;
// Treated as one setting for both IR components: an entry made for right IR is filed under left
// IR.
constexpr uint32_t kIrRectify = 0x4510;
constexpr uint32_t kHdrParameter = 0x6526;

// The SDK started for the lifetime of a device: the device hands its SDK
// helper table back only to a started SDK.
struct StartedSdk {
    static constexpr int kConsoleOff = 7;
    StartedSdk() {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(kConsoleOff);
    }
    ~StartedSdk() { QXDeinitLib(); }
};

// A device that plays no file: nothing but its members.
class DeviceWithoutCamera : public ::testing::Test {
protected:
    // Must stay above the device: members are built in order and destroyed in reverse, so the SDK
    // is still running when the device is torn down.
    StartedSdk sdk;
    OrvantisDevice device{std::string("/nonexistent/option-table-test.bag")};
};

// The byte form expected in cache entries, lowest byte first whatever the machine: 0x20280190
// becomes 90 01 28 20.
std::vector<uint8_t> le(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST(OptionTable, FeatureAndOptionAreInverse) {
    for (qx_option n = 0; n < kCameraOptionCount; ++n) {
        EXPECT_NE(kNotAFeature, opt2Feature(n)) << n;
        // The round trip also proves that no two options share a feature, since the way back could
        // return only one of them.
        EXPECT_EQ(n, Feature2opt(opt2Feature(n))) << n;
    }
    // Starts with the first number past the table, then covers negative and extreme values, none
    // of which may be used as an index.
    for (qx_option outside : {kCameraOptionCount, -1, kFirstAlgorithmOption, kNoOption, INT_MIN, INT_MAX}) {
        EXPECT_EQ(kNotAFeature, opt2Feature(outside)) << outside;
    }
    // The "no feature" marker is looked up too, so feeding a failed lookup into the reverse one
    // still ends in kNoOption.
    for (uint32_t unknown : {0x1234u, 0u, kNotAFeature}) EXPECT_EQ(kNoOption, Feature2opt(unknown)) << unknown;
}

// The rows sit on the edges of the number ranges: 23 and 51 are the last known numbers before the
// gaps at 24 and 52, and the filter options run from 53 to 61.
TEST_F(DeviceWithoutCamera, DescriptionsOfEveryRange) {
    // In this order: 24 asked right after 23.
    const struct {
        qx_option option;
        const char* text;
    } cases[] = {
        {0, "device trigger mode"},
        {23, "depth distance cutoff range"},
        {24, "unknown"},
        {51, "cooperation if multi-device used"},
        {52, "unknown"},
        {53, "erode kernel size"},
        {61, "tof ir enhance logarithm gain"},
        {62, "unknown"},
        {-1, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, device.qx_get_option_descripiton(c.option)) << c.option;
}

TEST_F(DeviceWithoutCamera, FilterOptionsReachTheirSettings) {
    const struct {
        qx_option option;
        int value;
        float min, max;
        int32_t OrvantisDevice::*locked;  // the setting when it lives under feature_mutex
        // Each row sets exactly one of the two member pointers, and the check below picks the one
        // that is not null.
        std::atomic<int32_t> OrvantisDevice::*setting;
    } cases[] = {
        {53, 12, 1, 30, nullptr, &OrvantisDevice::fill_kernel_size},
        {54, 300, 3, 30000, nullptr, &OrvantisDevice::fill_maxInterHole},
        {55, 99, 10, 3000, nullptr, &OrvantisDevice::max_speckle_size},
        {56, 70, 5, 1500, nullptr, &OrvantisDevice::max_speckle_diff},
        {57, 7, 2, 10, &OrvantisDevice::time_domain_frames, nullptr},
        {58, 2, 1, 2, &OrvantisDevice::median_k_size, nullptr},
        {59, 11, 2, 20, nullptr, &OrvantisDevice::tof_ir_enhance_multi_gain},
        {60, 13, 2, 20, nullptr, &OrvantisDevice::tof_ir_enhance_std_gain},
        {61, 40, 5, 50, nullptr, &OrvantisDevice::tof_ir_enhance_log_gain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        option_data in;
        in.value.i = c.value;
        EXPECT_TRUE(device.qx_set_option(QX_COMPONENT_DEPTH, c.option, in));
        const int32_t stored = c.locked != nullptr ? device.*c.locked : (device.*c.setting).load();
        EXPECT_EQ(c.value, stored);

        option_data out;
        // Written through depth, read through right IR and described through left IR: the setting
        // belongs to the device, not to a component.
        EXPECT_TRUE(device.qx_get_option(QX_COMPONENT_RIGHT_IR, c.option, out));
        EXPECT_EQ(c.value, out.value.i);
        EXPECT_EQ(static_cast<int32_t>(QX_FEATURE_TYPE_INT), out.value_type);

        option_info info;
        // A marker outside every range. The info call fills in kind, minimum and maximum but must
        // leave the value alone.
        info.value = -5;
        EXPECT_TRUE(device.qx_get_option_info(QX_COMPONENT_LEFT_IR, c.option, info));
        EXPECT_EQ(kOptionKindNumeric, info.kind);
        EXPECT_EQ(c.min, info.min);
        EXPECT_EQ(c.max, info.max);
        EXPECT_EQ(-5, info.value);

        EXPECT_TRUE(device.qx_support_option(QX_COMPONENT_DEPTH, c.option));
        EXPECT_TRUE(device.qx_is_option_writable_at_run(QX_COMPONENT_DEPTH, c.option));
        EXPECT_FALSE(device.qx_is_option_read_only(QX_COMPONENT_DEPTH, c.option));
        // Colour has no viewer filters.
        EXPECT_FALSE(device.qx_support_option(QX_COMPONENT_COLOR, c.option));
        // Refused on colour although the same number and value were just accepted on depth.
        EXPECT_FALSE(device.qx_set_option(QX_COMPONENT_COLOR, c.option, in));
    }
    // Just outside the filter range: 52 lies below the first option and 62 above the last. In
    // between, a valid option with a null info pointer must return false.
    EXPECT_FALSE(device.qx_set_algorithm_option(52, 1));
    EXPECT_FALSE(device.qx_algorithm_option_info_init(53, nullptr));
    EXPECT_EQ("unknown", device.qx_get_algorithm_option_name(62));
}

TEST_F(DeviceWithoutCamera, WriteCacheValueForms) {
    const uint8_t hdr[] = {9, 8, 7};
    const struct {
        const char* what;
        orvantis_cam_configure entry;
        // Differs from the component passed in only for the right IR rectify row.
        uint32_t component;
        // Numbers take four bytes: int -2 is FE FF FF FF, and float 1.5, with the bit pattern
        // 0x3FC00000, is 00 00 C0 3F. A bool takes a single byte, and a byte array keeps just the
        // given length, so length 0 gives an empty value even with a valid pointer.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"enum", device.gen_cam_enum_config(QX_COMPONENT_DEPTH, 0x3109, 0x20280190), QX_COMPONENT_DEPTH,
         le(0x20280190)},
        {"int", device.gen_cam_int_config(QX_COMPONENT_LASER, 0x1500, -2), QX_COMPONENT_LASER, le(0xFFFFFFFEu)},
        {"float", device.gen_cam_float_config(QX_COMPONENT_COLOR, 0x2308, 1.5f), QX_COMPONENT_COLOR,
         le(std::bit_cast<uint32_t>(1.5f))},
        {"bool", device.gen_cam_bool_config(QX_COMPONENT_COLOR, 0x4300, true), QX_COMPONENT_COLOR, {1}},
        {"right IR rectify", device.gen_cam_bool_config(QX_COMPONENT_RIGHT_IR, kIrRectify, false),
         QX_COMPONENT_LEFT_IR, {0}},
        {"bytes", device.gen_cam_bytearray_config(QX_COMPONENT_DEPTH, kHdrParameter, hdr, 3), QX_COMPONENT_DEPTH,
         {9, 8, 7}},
        {"no bytes", device.gen_cam_bytearray_config(QX_COMPONENT_DEPTH, kHdrParameter, hdr, 0), QX_COMPONENT_DEPTH,
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.component, c.entry.component) << c.what;
        EXPECT_EQ(c.bytes, c.entry.bytes) << c.what;
    }
}

TEST_F(DeviceWithoutCamera, RewriteKeepsTheFirstWritesPlace) {
    device.update_configs(device.gen_cam_enum_config(QX_COMPONENT_LEFT_IR, kExposure, 100));
    device.update_configs(device.gen_cam_enum_config(QX_COMPONENT_COLOR, kExposure, 50));
    // The colour write in between shows that a rewrite changes the value where it stands: left IR
    // stays at index 0 with 200 and does not move behind colour.
    EXPECT_EQ(1, device.update_configs(device.gen_cam_enum_config(QX_COMPONENT_LEFT_IR, kExposure, 200)));

    ASSERT_EQ(2u, device.config_cache.size());
    EXPECT_EQ(QX_COMPONENT_LEFT_IR, device.config_cache[0].component);
    EXPECT_EQ(kExposure, device.config_cache[0].feature);
    EXPECT_EQ(le(200), device.config_cache[0].bytes);
    EXPECT_EQ(QX_COMPONENT_COLOR, device.config_cache[1].component);
}

TEST_F(DeviceWithoutCamera, IrRectifyOnEitherIrIsOneEntry) {
    device.update_configs(device.gen_cam_bool_config(QX_COMPONENT_RIGHT_IR, kIrRectify, true));
    device.update_configs(device.gen_cam_bool_config(QX_COMPONENT_LEFT_IR, kIrRectify, false));

    // The two writes name different components but meet in one entry, and the later value, false,
    // wins.
    ASSERT_EQ(1u, device.config_cache.size());
    EXPECT_EQ(QX_COMPONENT_LEFT_IR, device.config_cache[0].component);
    EXPECT_EQ(std::vector<uint8_t>{0}, device.config_cache[0].bytes);
}

TEST_F(DeviceWithoutCamera, BoundFeaturesAreRecordedUnderBothNamesPartnerFirst) {
    // Depth gain is in both pairs, once as the first half and once as the second, so the search
    // has to look at both sides. The second pair also joins two different features.
    device.feature_binds.push_back({QX_COMPONENT_DEPTH, kDigitalGain, QX_COMPONENT_LEFT_IR, kDigitalGain});
    device.feature_binds.push_back({QX_COMPONENT_COLOR, kExposure, QX_COMPONENT_DEPTH, kDigitalGain});

    // Filled with a dummy entry to show that the search replaces the list's content instead of
    // adding to it.
    std::vector<QX_FEAT_INFO> partners{{1, 2}};
    device.search_bind_feat({QX_COMPONENT_DEPTH, kDigitalGain}, partners);
    ASSERT_EQ(2u, partners.size());
    EXPECT_EQ(QX_COMPONENT_LEFT_IR, partners[0].component);  // half B of the first pair
    EXPECT_EQ(QX_COMPONENT_COLOR, partners[1].component);    // half A of the second

    device.update_configs(device.gen_cam_enum_config(QX_COMPONENT_LEFT_IR, kDigitalGain, 5));
    // Left IR is bound to depth only. Depth's own bind to colour is not followed any further, so
    // this write makes two entries and not three.
    ASSERT_EQ(2u, device.config_cache.size());
    EXPECT_EQ(QX_COMPONENT_DEPTH, device.config_cache[0].component);
    EXPECT_EQ(QX_COMPONENT_LEFT_IR, device.config_cache[1].component);

    // The other side's write changes both in place.
    device.update_configs(device.gen_cam_enum_config(QX_COMPONENT_DEPTH, kDigitalGain, 9));
    // A depth write also reaches its colour partner, which had no entry yet and is added at the
    // end, while the two existing entries keep their places.
    ASSERT_EQ(3u, device.config_cache.size());
    const uint32_t order[] = {QX_COMPONENT_DEPTH, QX_COMPONENT_LEFT_IR, QX_COMPONENT_COLOR};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i], device.config_cache[i].component) << i;
        // All three hold 9, the value of the depth write, including the colour entry, whose bind
        // names a different feature.
        EXPECT_EQ(le(9), device.config_cache[i].bytes) << i;
    }
}

}  // namespace
