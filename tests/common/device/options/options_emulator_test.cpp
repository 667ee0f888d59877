// Option tables and option access against the camera emulator through the
// real SDK: what the tables keep, which writes reach the camera and the
// write cache, and the viewer-only auto-exposure area switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "QXApiAdapter.h"
#include "dpb/dpb_commands.h"
#include "qx_device.h"

namespace {

namespace cmd = orvantis::dpb::cmd;

constexpr int kSdkConsoleOff = 7;
constexpr const char* kDpbInterface = "usb-dpb";

// Option numbers are what the qx_ calls and the per-component tables take. The write cache is
// keyed by the SDK feature ids further down, so one setting has two numbers here: exposure is
// option 7 and feature 0x1301.
constexpr qx_option kOptTrigger = 0;
constexpr qx_option kOptIrRectify = 1;
constexpr qx_option kOptDigitalGain = 2;
constexpr qx_option kOptExposure = 7;
constexpr qx_option kOptExposureUs = 8;
constexpr qx_option kOptAutoExposure = 13;
constexpr qx_option kOptAecRoi = 14;
constexpr qx_option kOptAutoGain = 15;
constexpr qx_option kOptDepthScale = 25;
constexpr uint32_t kExposure = 0x1301;
constexpr uint32_t kDigitalGain = 0x1303;
constexpr uint32_t kIrRectify = 0x4510;

// Only the value is filled in and value_type is left as it was constructed, so a write made with
// this helper relies on the device knowing the option's type.
option_data intValue(int32_t v) {
    option_data d;
    d.value.i = v;
    return d;
}

option_data boolValue(bool v) {
    option_data d;
    d.value.b = v;
    return d;
}

// The emulator's camera open in the SDK and handed to a device that plays
// no file, whose tables are then built from the camera.
class OptionsOnEmulator : public ::testing::Test {
protected:
    // The ASSERT macros return from this function only, so each test wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop when opening fails. The emulator starts first because its
    // address is needed to open the device.
    void open(std::vector<std::string> args = {}) {
        std::string error;
        ASSERT_TRUE(emulator.start(args, error)) << error;
        ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib());
        QXSetLogLevel(kSdkConsoleOff);
        ASSERT_EQ(QX_SUCCESS, QXAdapterOpenInterface(kDpbInterface, &iface));
        ASSERT_EQ(QX_SUCCESS, QXAdapterOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
        device = std::make_unique<OrvantisDevice>(std::string("/nonexistent/options-emulator-test.bag"));
        device->handle = dev;
        QX_COMPONENT_ID ids = 0;
        ASSERT_EQ(QX_SUCCESS, QXAdapterGetComponentIDs(dev, &ids));
        device->component_ids = ids;
        // The tables are built last, once the handle and the component mask are both in the
        // device.
        device->dump_all_features();
    }

    // Runs even when open stopped halfway, hence the checks on device and dev. The handle is
    // cleared before the device is destroyed because this fixture owns it and closes it itself.
    // The emulator stops last, so the camera still answers while the SDK closes it.
    void TearDown() override {
        if (device) device->handle = nullptr;
        device.reset();
        if (dev != nullptr) QXAdapterCloseDevice(dev, false);
        QXAdapterDeinitLib();
        emulator.stop();
    }

    // Type-0 packets logged after the mark whose command is `word`, read or
    // write.
    size_t commandsSinceMark(uint32_t word) const {
        size_t n = 0;
        for (const vxtest::LoggedPacket& p : emulator.packets()) {
            // commandOf reduces the logged word to its command, which is why reads and writes both
            // match. The waitFor predicates in the tests compare the whole word instead.
            if (p.type == 0 && cmd::commandOf(p.word) == word) ++n;
        }
        return n;
    }

    vxtest::EmulatorProcess emulator;
    QX_INTERFACE_HANDLE iface = nullptr;
    // Stays null until the SDK has opened the camera, which is how TearDown knows whether there is
    // anything to close.
    QX_DEV_HANDLE dev = nullptr;
    std::unique_ptr<OrvantisDevice> device;
};

TEST_F(OptionsOnEmulator, TablesKeepWhatEachComponentOffers) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Colour offers both exposures: only the one in microseconds is shown,
    // though the integer one keeps its drawing information.
    EXPECT_TRUE(device->qx_support_option(QX_COMPONENT_COLOR, kOptExposureUs));
    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_COLOR, kOptExposure));
    option_info info;
    EXPECT_TRUE(device->qx_get_option_info(QX_COMPONENT_COLOR, kOptExposure, info));
    // The same option number survives on the left IR, so an option is dropped per component and
    // not for the whole device.
    EXPECT_TRUE(device->qx_support_option(QX_COMPONENT_LEFT_IR, kOptExposure));
    // The option is gone from the colour feature table itself, while its option_info was still
    // found above. Support and drawing information therefore have to be looked up separately.
    EXPECT_EQ(0u, device->color_features.count(kOptExposure));

    // A float without an increment steps by 0.0001.
    ASSERT_TRUE(device->qx_get_option_info(QX_COMPONENT_COLOR, kOptExposureUs, info));
    EXPECT_EQ(kOptionKindNumeric, info.kind);
    EXPECT_FLOAT_EQ(0.0001f, info.step);

    ASSERT_TRUE(device->qx_get_option_info(QX_COMPONENT_LEFT_IR, kOptExposure, info));
    EXPECT_EQ(1.0f, info.min);
    EXPECT_EQ(3300.0f, info.max);
    EXPECT_EQ(1.0f, info.step);

    // The trigger struct is a list of four; the device calls it TriggerMode.
    ASSERT_TRUE(device->qx_get_option_info(QX_COMPONENT_DEVICE, kOptTrigger, info));
    EXPECT_EQ(kOptionKindList, info.kind);
    // Fatal on a mismatch, because entries[3] is read next.
    ASSERT_EQ(4u, info.entries.size());
    EXPECT_STREQ("SW Trigger(single)", info.entries[3].description);
    EXPECT_EQ("TriggerMode", device->qx_get_option_name(QX_COMPONENT_DEVICE, kOptTrigger));
    EXPECT_EQ("exposure time (us)", device->qx_get_option_name(QX_COMPONENT_COLOR, kOptExposureUs));
    // Depth has no exposure here, and a name lookup for an option the component lacks gives this
    // fixed text, not an empty string.
    EXPECT_EQ("unknown", device->qx_get_option_name(QX_COMPONENT_DEPTH, kOptExposure));

    // A write-only switch is left out; a read-only value is read-only.
    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_RIGHT_IR, kOptIrRectify));
    EXPECT_TRUE(device->qx_support_option(QX_COMPONENT_LEFT_IR, kOptIrRectify));
    EXPECT_TRUE(device->qx_is_option_read_only(QX_COMPONENT_DEPTH, kOptDepthScale));
    EXPECT_FALSE(device->qx_is_option_read_only(QX_COMPONENT_LEFT_IR, kOptExposure));
    EXPECT_TRUE(device->qx_is_option_writable_at_run(QX_COMPONENT_LEFT_IR, kOptExposure));
    // Being writable and being writable at run are separate properties: the left IR's rectify
    // switch is supported but cannot be changed at run, while its exposure can.
    EXPECT_FALSE(device->qx_is_option_writable_at_run(QX_COMPONENT_LEFT_IR, kOptIrRectify));

    // Depth's scale is shown from level 1, and the table remembers it.
    EXPECT_EQ(1, device->qx_get_option_visibility(QX_COMPONENT_DEPTH, kOptDepthScale));
    int32_t stored = 0;
    // The level sits in the first four of the reserved bytes. memcpy reads it without assuming the
    // field is aligned for an int32_t, and at() throws if the option is missing from the table.
    std::memcpy(&stored, device->depth_features.at(kOptDepthScale).reserved, sizeof stored);
    EXPECT_EQ(1, stored);
    EXPECT_EQ(0, device->qx_get_option_visibility(QX_COMPONENT_COLOR, kOptExposureUs));

    // Rebuilding gives the same tables.
    const size_t colourOptions = device->color_features.size();
    device->dump_all_features();
    EXPECT_EQ(colourOptions, device->color_features.size());
}

TEST_F(OptionsOnEmulator, ExposureWritesReachTheCameraAndTheCacheOnce) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Two writes to the same option: the second must replace the cached entry of the first, so one
    // entry holding 200 is left and not one for each write.
    for (int32_t exposure : {100, 200}) {
        option_data in = intValue(exposure);
        ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_LEFT_IR, kOptExposure, in)) << exposure;
    }
    ASSERT_EQ(1u, device->config_cache.size());
    const orvantis_cam_configure& entry = device->config_cache[0];
    EXPECT_EQ(QX_COMPONENT_LEFT_IR, entry.component);
    EXPECT_EQ(kExposure, entry.feature);
    // The cache holds the raw int32_t, low byte first. 200 fits in the first byte; 300 would be
    // stored as {44, 1, 0, 0}.
    EXPECT_EQ((std::vector<uint8_t>{200, 0, 0, 0}), entry.bytes);

    option_data out;
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_LEFT_IR, kOptExposure, out));
    // The caller never set a type, so the read has to fill in value_type along with the value.
    EXPECT_EQ(static_cast<int32_t>(QX_FEATURE_TYPE_INT), out.value_type);
    EXPECT_EQ(200, out.value.i);
}

TEST_F(OptionsOnEmulator, RefusedWriteRecordsNothing) {
    // The emulator is told to fail the exposure command, so the refusal comes from the camera's
    // answer and not from a check on the value.
    ASSERT_NO_FATAL_FAILURE(open({"--fail-command", vxtest::commandArg(cmd::kExposure)}));
    option_data in = intValue(100);
    EXPECT_FALSE(device->qx_set_option(QX_COMPONENT_LEFT_IR, kOptExposure, in));
    // An entry may be recorded only after the camera has accepted the write, otherwise a refused
    // value would sit in the cache as if it were in effect.
    EXPECT_TRUE(device->config_cache.empty());
    // Without this wait the test would also pass if the device had turned the write down before
    // sending it.
    EXPECT_TRUE(emulator.waitFor([](const vxtest::LoggedPacket& p) { return p.word == cmd::kExposure; }, 3000))
        << "the write reached the camera";
}

TEST_F(OptionsOnEmulator, AecAreaSwitchFollowsAutoExposureAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_COLOR, kOptAecRoi));

    option_data on = boolValue(true);
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_COLOR, kOptAutoExposure, on));
    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_COLOR, kOptAecRoi)) << "supported before it was read";
    option_data out;
    // The area option follows the auto-exposure value last read back, not the one last written, so
    // this read is what makes it available.
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_COLOR, kOptAutoExposure, out));
    ASSERT_TRUE(out.value.b);
    EXPECT_TRUE(device->qx_support_option(QX_COMPONENT_COLOR, kOptAecRoi));
    // Two separate states: the option is now offered, but the area is not in use until the switch
    // itself is set to true.
    EXPECT_FALSE(device->qx_is_support_roi_aec(QX_COMPONENT_COLOR));

    // Opening the camera and switching auto exposure on sent packets of their own; the mark keeps
    // them out of the count below.
    emulator.markLog();
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_COLOR, kOptAecRoi, on));
    option_data area;
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_COLOR, kOptAecRoi, area));
    // The switch reads back like an ordinary boolean option, type included, although no area
    // command may go to the camera for it.
    EXPECT_EQ(static_cast<int32_t>(QX_FEATURE_TYPE_BOOL), area.value_type);
    EXPECT_TRUE(area.value.b);
    EXPECT_TRUE(device->qx_is_support_roi_aec(QX_COMPONENT_COLOR));
    // Setting the switch on colour must not make another component report the area as in use.
    EXPECT_FALSE(device->qx_is_support_roi_aec(QX_COMPONENT_DEPTH));
    // A later write shows the log has caught up; no area command before it.
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_COLOR, kOptAutoGain, on));
    ASSERT_TRUE(emulator.waitFor([](const vxtest::LoggedPacket& p) { return p.word == cmd::kColorGains; }, 3000));
    EXPECT_EQ(0u, commandsSinceMark(cmd::kAecRegion));
    EXPECT_TRUE(device->config_cache.size() == 2u) << "auto exposure and auto gain only";

    // Auto exposure read off withdraws the area option and its use.
    option_data off = boolValue(false);
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_COLOR, kOptAutoExposure, off));
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_COLOR, kOptAutoExposure, out));
    EXPECT_FALSE(device->qx_support_option(QX_COMPONENT_COLOR, kOptAecRoi));
    EXPECT_FALSE(device->qx_is_support_roi_aec(QX_COMPONENT_COLOR));
}

TEST_F(OptionsOnEmulator, BoundFeatureAndRightIrRectifyAreCachedUnderTheirPartners) {
    // Depth's digital gain is bound to the left IR's; the right IR's rectify
    // switch may be read.
    std::string text = vxtest::EmulatorProcess::shippedDescriptor();
    // The bind is added next to depth's own scale feature so that it belongs to the depth
    // component. The low half of 0x00041303 is the digital gain id 0x1303 and the rest names the
    // left IR, as the recorded pair below shows.
    text = vxtest::replaced(text, "<feature id=\"0x210A\" name=\"depth scale unit\" rw=\"1\">1.0</feature>",
                            "<feature id=\"0x210A\" name=\"depth scale unit\" rw=\"1\">1.0</feature>\n"
                            "    <feature bind=\"0x00041303\"/>");
    // rw goes from 2, write only, to 3, read and write. Left at 2, the switch would be dropped
    // from the right IR's table and the write below would have no option to go through.
    text = vxtest::replaced(text, "<feature id=\"0x4510\" name=\"ir rectify\" rw=\"2\"/>",
                            "<feature id=\"0x4510\" name=\"ir rectify\" rw=\"3\"/>");
    vxtest::TempFile descriptor(text);
    ASSERT_NO_FATAL_FAILURE(open({"--descriptor", descriptor.path()}));
    ASSERT_TRUE(device->qx_support_option(QX_COMPONENT_DEPTH, kOptDigitalGain));

    option_data out;
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_DEPTH, kOptDigitalGain, out));
    ASSERT_EQ(1u, device->feature_binds.size());
    // The bound feature comes first in the pair and the feature it stands for second.
    EXPECT_EQ((QX_FEAT_BIND{QX_COMPONENT_DEPTH, kDigitalGain, QX_COMPONENT_LEFT_IR, kDigitalGain}),
              device->feature_binds[0]);
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_DEPTH, kOptDigitalGain, out));
    EXPECT_EQ(1u, device->feature_binds.size()) << "a pair is listed once";

    option_data gain = intValue(17);
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_DEPTH, kOptDigitalGain, gain));
    // Written through depth and read through the left IR: both options reach one value in the
    // camera.
    ASSERT_TRUE(device->qx_get_option(QX_COMPONENT_LEFT_IR, kOptDigitalGain, out));
    EXPECT_EQ(17, out.value.i);

    option_data on = boolValue(true);
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_RIGHT_IR, kOptIrRectify, on));
    EXPECT_TRUE(device->ir_rectify_copy);

    const struct {
        uint32_t component, feature;
        std::vector<uint8_t> bytes;
    } expected[] = {
        {QX_COMPONENT_LEFT_IR, kDigitalGain, {17, 0, 0, 0}},
        {QX_COMPONENT_DEPTH, kDigitalGain, {17, 0, 0, 0}},
        {QX_COMPONENT_LEFT_IR, kIrRectify, {1}},
    };
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(std::size(expected), device->config_cache.size());
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(expected[i].component, device->config_cache[i].component) << i;
        EXPECT_EQ(expected[i].feature, device->config_cache[i].feature) << i;
        EXPECT_EQ(expected[i].bytes, device->config_cache[i].bytes) << i;
    }
}

}  // namespace
