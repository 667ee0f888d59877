// Option access on the scriptable camera, for what the emulator's camera
// cannot show: byte arrays of every size, bound device features, failing
// table reads, value copies and the auto-exposure area record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_qx.h"
#include "qx_device.h"

namespace {

constexpr int kSdkConsoleOff = 7;
// These are option numbers, used to call the device. The 0x constants below are feature ids, used
// to set up and inspect the fake camera.
constexpr qx_option kOptLaserPower = 12;
constexpr qx_option kOptLaserAuto = 11;
constexpr qx_option kOptIrFlashlight = 17;
constexpr qx_option kOptIrFlashlightLevel = 18;
constexpr qx_option kOptHdrParameter = 22;
constexpr qx_option kOptDepthScale = 25;
constexpr qx_option kOptSgbmIrImages = 37;
constexpr qx_option kOptDigitalGain = 2;
constexpr uint32_t kHdrParameter = 0x6526;
constexpr uint32_t kIrFlashlight = 0x4213;
constexpr uint32_t kIrFlashlightLevel = 0x1214;
constexpr uint32_t kDigitalGain = 0x1303;
constexpr uint32_t kSgbmIrImages = 0x1610;
constexpr uint32_t kAecRoi = 0x7305;

// A device that plays no file, handed the fake camera; its tables are built
// by each test once the camera is set up.
class OptionsOnFake : public ::testing::Test {
protected:
    void SetUp() override {
        // The device hands its SDK helper table back only to a started SDK.
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(kSdkConsoleOff);
        // The fake camera is one object shared by all tests, so features, failures and recorded
        // calls left by an earlier test have to go before this one starts.
        fake_qx::reset();
        device = std::make_unique<OrvantisDevice>(std::string("/nonexistent/options-fake-test.bag"));
        device->handle = fake_qx::deviceHandle();
        // The mask is copied once. A test that resets the fake again keeps this copy in the
        // device.
        device->component_ids = fake_qx::camera().componentMask;
    }
    void TearDown() override {
        // The handle belongs to the fake, so the device must not find it when it is destroyed. The
        // device goes before the SDK is shut down, because its helper table is handed back only
        // while the SDK is started.
        if (device) device->handle = nullptr;
        device.reset();
        QXDeinitLib();
    }

    fake_qx::Camera& cam() { return fake_qx::camera(); }

    std::unique_ptr<OrvantisDevice> device;
};

// An option_data with guard bytes right behind it.
struct GuardedData {
    option_data data;
    // Bytes need no alignment, so the guard starts right at the end of data with no padding in
    // between that could hide an overrun.
    uint8_t guard[64];
};

// The sizes sit on both sides of the limit: kOptionBytesMax bytes still fit the value and one more
// is refused. Every case checks the guard, refused ones included.
TEST_F(OptionsOnFake, ByteArrayReadsFitTheValueOrAreRefused) {
    const struct {
        size_t size;
        bool read;
    } cases[] = {{1, true}, {3, true}, {kOptionBytesMax, true}, {kOptionBytesMax + 1, false}, {8192, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> bytes(c.size);
        // Gives 1, 8, 15 and so on, wrapping at 256: index 37 gives 260, stored as 4. Neighbouring
        // bytes always differ, so a shifted or partly copied array does not compare equal.
        for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        cam().addBytes(QX_COMPONENT_DEPTH, kHdrParameter, bytes);
        device->dump_all_features();
        option_info info;
        ASSERT_TRUE(device->qx_get_option_info(QX_COMPONENT_DEPTH, kOptHdrParameter, info));
        EXPECT_EQ(kOptionKindBytes, info.kind);
        // The drawing information holds a zero for each byte of the array, not its content, and it
        // does so even for arrays too long to be read as a value.
        EXPECT_EQ(std::vector<uint8_t>(c.size, 0), info.bytes);

        auto out = std::make_unique<GuardedData>();
        // A non-zero pattern, so that a stray zero written past the value is noticed too.
        std::memset(out->guard, 0xA5, sizeof out->guard);
        // Building the tables made SDK calls of its own; after this only those of the option read
        // are counted.
        cam().clearCalls();
        EXPECT_EQ(c.read, device->qx_get_option(QX_COMPONENT_DEPTH, kOptHdrParameter, out->data));
        for (uint8_t g : out->guard) ASSERT_EQ(0xA5, g);
        if (c.read) {
            EXPECT_EQ(static_cast<int32_t>(QX_FEATURE_TYPE_BYTEARRAY), out->data.value_type);
            ASSERT_EQ(c.size, out->data.byte_count);
            EXPECT_EQ(0, std::memcmp(bytes.data(), out->data.value.bytes, c.size));
        } else {
            // The refusal has to come before the array is fetched, not after it has been read into
            // a value too small for it.
            EXPECT_EQ(0, cam().count("QXAdapterGetByteArray"));
        }
    }
}

TEST_F(OptionsOnFake, ByteArrayWritesAreCachedAsWritten) {
    cam().addBytes(QX_COMPONENT_DEPTH, kHdrParameter, {});
    device->dump_all_features();
    option_data in;
    // A count of zero is a valid write: it succeeds and leaves an entry with no bytes, which
    // differs from leaving no entry.
    in.byte_count = 0;
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_DEPTH, kOptHdrParameter, in));
    ASSERT_EQ(1u, device->config_cache.size());
    EXPECT_TRUE(device->config_cache[0].bytes.empty());

    in.byte_count = 3;
    in.value.bytes[0] = 4, in.value.bytes[1] = 5, in.value.bytes[2] = 6;
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_DEPTH, kOptHdrParameter, in));
    // Still one entry, because the longer value replaces the empty one under the same component
    // and feature.
    ASSERT_EQ(1u, device->config_cache.size());
    EXPECT_EQ((std::vector<uint8_t>{4, 5, 6}), device->config_cache[0].bytes);
    EXPECT_EQ((std::vector<uint8_t>{4, 5, 6}), cam().writes(QX_COMPONENT_DEPTH, kHdrParameter).back());

    // Only this feature's array write fails from here on. The 9 must not show up in the cache,
    // which keeps the last accepted bytes.
    cam().failFeature("QXAdapterSetByteArray", QX_COMPONENT_DEPTH, kHdrParameter, QX_ERR_ERROR);
    in.value.bytes[0] = 9;
    EXPECT_FALSE(device->qx_set_option(QX_COMPONENT_DEPTH, kOptHdrParameter, in));
    EXPECT_EQ((std::vector<uint8_t>{4, 5, 6}), device->config_cache[0].bytes);
}

TEST_F(OptionsOnFake, TableBuildingSkipsAndKeeps) {
    // Bound device flashlight features are shown through their partner.
    cam().addBool(QX_COMPONENT_DEVICE, kIrFlashlight, false);
    cam().bind(QX_COMPONENT_DEVICE, kIrFlashlight, QX_COMPONENT_LEFT_IR, kIrFlashlight);
    // The level has no bind, so it stays an option of the device component while the flashlight
    // switch does not.
    cam().addInt(QX_COMPONENT_DEVICE, kIrFlashlightLevel, 3);
    // A feature whose range cannot be read is supported but not drawn.
    cam().addInt(QX_COMPONENT_LEFT_IR, kDigitalGain, 1);
    cam().failFeature("QXAdapterGetIntRange", QX_COMPONENT_LEFT_IR, kDigitalGain, QX_ERR_ERROR);
    // Invisible or unreadable features are left out.
    cam().addInt(QX_COMPONENT_COLOR, kDigitalGain, 1);
    cam().feature(QX_COMPONENT_COLOR, kDigitalGain).info.isValid = false;
    cam().addInt(QX_COMPONENT_RIGHT_IR, kDigitalGain, 1);
    // Access 2 is write only, compared with the 3 that VisibilityLevels uses for a feature that
    // can be read and written.
    cam().setAccess(QX_COMPONENT_RIGHT_IR, kDigitalGain, 2);
    device->dump_all_features();

    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_DEVICE, kOptIrFlashlight));
    EXPECT_TRUE(device->qx_support_option(QX_COMPONENT_DEVICE, kOptIrFlashlightLevel));
    option_info info;
    EXPECT_TRUE(device->qx_support_option(QX_COMPONENT_LEFT_IR, kOptDigitalGain));
    // The feature table lists the option but the drawing information lacks it, so a caller must
    // check the result of this lookup even for a supported option.
    EXPECT_FALSE(device->qx_get_option_info(QX_COMPONENT_LEFT_IR, kOptDigitalGain, info));
    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_COLOR, kOptDigitalGain));
    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_RIGHT_IR, kOptDigitalGain));
}

// The rows show when the camera's level is not used as it stands. Depth's SGBM images get at least
// 1, so 0 becomes 1 and 3 stays 3. A right IR feature that cannot be written at run drops from 2
// to 0, while the left IR and the laser keep their level in the same situation.
TEST_F(OptionsOnFake, VisibilityLevels) {
    const struct {
        uint32_t component;
        uint32_t feature;
        qx_option option;
        int32_t level;
        bool writableAtRun;
        int32_t expected;
    } cases[] = {
        {QX_COMPONENT_DEPTH, kSgbmIrImages, kOptSgbmIrImages, 0, true, 1},  // raised for depth
        {QX_COMPONENT_DEPTH, kSgbmIrImages, kOptSgbmIrImages, 3, true, 3},
        {QX_COMPONENT_DEPTH, kDigitalGain, kOptDigitalGain, 0, true, 0},
        {QX_COMPONENT_RIGHT_IR, kDigitalGain, kOptDigitalGain, 2, true, 2},
        {QX_COMPONENT_RIGHT_IR, kDigitalGain, kOptDigitalGain, 2, false, 0},
        {QX_COMPONENT_LEFT_IR, kDigitalGain, kOptDigitalGain, 2, false, 2},
        {QX_COMPONENT_LASER, kDigitalGain, kOptDigitalGain, 4, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.component << " " << c.feature << " level " << c.level);
        // Clears the previous row's feature, so the rebuilt tables depend on the current row. The
        // device keeps its handle and component mask across the reset.
        fake_qx::reset();
        cam().addInt(c.component, c.feature, 1);
        cam().setAccess(c.component, c.feature, 3, c.writableAtRun);
        // The level is carried in the first bytes of the feature's reserved field and has to be
        // there before the tables are built from it.
        std::memcpy(cam().feature(c.component, c.feature).info.reserved, &c.level, sizeof c.level);
        device->dump_all_features();
        EXPECT_EQ(c.expected, device->qx_get_option_visibility(c.component, c.option));
        // Asked twice on purpose: whatever the first call keeps in the table must not change the
        // second answer.
        EXPECT_EQ(c.expected, device->qx_get_option_visibility(c.component, c.option));
    }
    // No row sets up this option; a component without it reports level 0.
    EXPECT_EQ(0, device->qx_get_option_visibility(QX_COMPONENT_DEPTH, 53));
}

TEST_F(OptionsOnFake, WritesKeepTheirCopiesAndTheDepthScale) {
    // No features are added first: the laser power, laser auto and depth scale used here are
    // already present on the camera after a reset.
    device->dump_all_features();
    option_data power;
    power.value.i = 42;
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_LASER, kOptLaserPower, power));
    option_data on;
    on.value.b = true;
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_LASER, kOptLaserAuto, on));
    option_data scale;
    scale.value.f = 0.25f;
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_DEPTH, kOptDepthScale, scale));

    EXPECT_EQ(42, cam().intValue(QX_COMPONENT_LASER, 0x1500));
    // The scale is also kept in the device's own field, which has to follow a successful write.
    EXPECT_EQ(0.25f, device->depth_scale);
    option_data cached;
    // This returns the device's copy, and the checks below expect the type to be filled in with
    // the value.
    ASSERT_TRUE(device->qx_get_option_cache(QX_COMPONENT_LASER, kOptLaserPower, cached));
    EXPECT_EQ(42, cached.value.i);
    ASSERT_TRUE(device->qx_get_option_cache(QX_COMPONENT_LASER, kOptLaserAuto, cached));
    EXPECT_TRUE(cached.value.b);
    EXPECT_EQ(static_cast<int32_t>(QX_FEATURE_TYPE_BOOL), cached.value_type);
    EXPECT_EQ(3u, device->config_cache.size());

    // A read refreshes the copy; a refused write leaves it.
    {
        std::lock_guard lock(cam().mutex);
        // Changes the camera behind the device's back, under the fake's lock. The copy still says
        // 42 until the option is read again.
        cam().feature(QX_COMPONENT_LASER, 0x1500).intValue = 7;
    }
    option_data out;
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_LASER, kOptLaserPower, out));
    EXPECT_EQ(7, device->laser_power_copy);
    cam().fail("QXAdapterSetInt", QX_ERR_ERROR);
    power.value.i = 99;
    EXPECT_FALSE(device->qx_set_option(QX_COMPONENT_LASER, kOptLaserPower, power));
    // The copy keeps the 7 from the last read. Taking over the 99 would make it disagree with a
    // camera that never accepted it.
    EXPECT_EQ(7, device->laser_power_copy);
}

TEST_F(OptionsOnFake, CachedValuesAreWrittenBackByType) {
    constexpr uint32_t kImageMode = 0x3109;
    constexpr uint32_t kAutoExposure = 0x4300;
    constexpr uint32_t kName = 0x5F08;
    cam().addInt(QX_COMPONENT_LEFT_IR, kDigitalGain, 0);
    cam().addEnum(QX_COMPONENT_DEPTH, kImageMode, {}, 0);
    cam().addBool(QX_COMPONENT_COLOR, kAutoExposure, false);
    cam().addBytes(QX_COMPONENT_DEPTH, kHdrParameter, {});
    const uint8_t hdr[] = {1, 2, 3, 4, 5};
    // An integer stored through the enum helper. -3 has the same 32 bits as 0xFFFFFFFD, and it
    // comes back as -3 only if the write-back goes by the feature's type and not by the helper
    // that made the entry.
    device->update_configs(device->gen_cam_enum_config(QX_COMPONENT_LEFT_IR, kDigitalGain, -3));
    device->update_configs(device->gen_cam_float_config(QX_COMPONENT_DEPTH, 0x210A, 0.5f));
    device->update_configs(device->gen_cam_enum_config(QX_COMPONENT_DEPTH, kImageMode, 0x20280190));
    device->update_configs(device->gen_cam_bool_config(QX_COMPONENT_COLOR, kAutoExposure, true));
    device->update_configs(device->gen_cam_bytearray_config(QX_COMPONENT_DEPTH, kHdrParameter, hdr, 5));
    // The entry is built from a component, a feature id and raw bytes, with no type given, so the
    // write-back has to get the type from the feature.
    device->update_configs({QX_COMPONENT_DEVICE, kName, {'x'}});  // a type that is never written back
    cam().clearCalls();

    // The result counts all six entries, including the one that is skipped. The fake sees only
    // five calls, as checked below.
    EXPECT_EQ(6, device->rewrite_configs());
    EXPECT_EQ(-3, cam().intValue(QX_COMPONENT_LEFT_IR, kDigitalGain));
    EXPECT_EQ(0.5f, cam().floatValue(QX_COMPONENT_DEPTH, 0x210A));
    EXPECT_EQ(0x20280190u, cam().enumValue(QX_COMPONENT_DEPTH, kImageMode));
    EXPECT_TRUE(cam().boolValue(QX_COMPONENT_COLOR, kAutoExposure));
    EXPECT_EQ((std::vector<uint8_t>(hdr, hdr + 5)), cam().writes(QX_COMPONENT_DEPTH, kHdrParameter).back());
    EXPECT_EQ(5u, cam().calls().size());
    EXPECT_EQ(6u, device->config_cache.size()) << "written back, not recorded again";
}

TEST_F(OptionsOnFake, AecAreaRecordGoesToTheCamera) {
    // The fake holds the area as plain bytes of the record's size, so the test can compare what
    // arrives byte for byte.
    cam().addBytes(QX_COMPONENT_COLOR, kAecRoi, std::vector<uint8_t>(sizeof(QX_AEC_ROI_PARAM), 0));
    QX_AEC_ROI_PARAM roi{10, 20, 30, 40};
    ASSERT_TRUE(device->set_exp_roi(QX_COMPONENT_COLOR, roi));
    const std::vector<std::vector<uint8_t>> writes = cam().writes(QX_COMPONENT_COLOR, kAecRoi);
    ASSERT_EQ(1u, writes.size());
    ASSERT_EQ(sizeof roi, writes[0].size());
    // The record must reach the camera as it lies in memory, in a single write.
    EXPECT_EQ(0, std::memcmp(&roi, writes[0].data(), sizeof roi));

    cam().fail("QXAdapterSetStruct", QX_ERR_ERROR);
    // Capturing starts after the successful call, so the text compared below comes from the
    // failing one alone. It has to be exactly one line ending in the SDK's error code.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(device->set_exp_roi(QX_COMPONENT_COLOR, roi));
    EXPECT_EQ("set_exp_roi fail : " + std::to_string(QX_ERR_ERROR) + "\n", testing::internal::GetCapturedStdout());
}

}  // namespace
