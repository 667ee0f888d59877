// Option rows against the emulated camera through the real SDK: a click on
// a checkbox and a confirmed exposure reach the camera and read back.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <memory>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "OptionFrames.h"
#include "option_population.h"
#include "qx_device.h"

namespace {

constexpr qx_option kOptExposure = 7;
constexpr qx_option kOptAutoExposure = 13;

// Ties an emulated camera, a device opened on it and the option models filled from that device.
// The models are given the device's address, so they are usable only while the device lives.
class OptionRowsOnEmulator : public vxtest::OptionFrames {
protected:
    void SetUp() override {
        std::string why;
        // A failed start ends SetUp() here and the test body is skipped. TearDown() still runs,
        // and resetting the empty device pointer is harmless.
        ASSERT_TRUE(rig.start({"--serial", "OD1-OPT-1"}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        orvantis::orvantis_flush_options(options, device.get(), QX_COMPONENT_LEFT_IR,
                                         orvantis::option_id_text("Left IR Stream", this), nullptr, &options_flag,
                                         error);
    }
    // Closes the device while the emulated camera is still there, as the rig is destroyed only
    // with the fixture.
    void TearDown() override { device.reset(); }

    // The camera's value of an option, read as the panel reads it.
    float camera_value(qx_option option) {
        // Goes to the device and not to the row's model, so a row that merely changed its own copy
        // would be caught. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        option_data d;
        EXPECT_TRUE(device->qx_get_option(QX_COMPONENT_LEFT_IR, option, d));
        return orvantis::option_value(d);
    }

    vxtest::EmulatedOrvantisDevice rig;
    std::unique_ptr<OrvantisDevice> device;
    orvantis::option_model_map options;
};

TEST_F(OptionRowsOnEmulator, CheckboxWritesOneThenZeroToTheCamera) {
    orvantis::orvantis_option_model& ae = options[kOptAutoExposure];
    ASSERT_TRUE(ae.supported);
    ASSERT_TRUE(ae.is_checkbox());
    const bool was_on = camera_value(kOptAutoExposure) != 0.0f;
    // The first frame supplies the rectangle of the checkbox, which the click below needs.
    frame(ae);
    ASSERT_NE(0u, last_id) << "the row is shown";
    // The starting state is whatever the camera reports. Switching away from it and back covers
    // both directions and leaves the camera as it was.
    for (const bool on : {!was_on, was_on}) {
        SCOPED_TRACE(on);
        clear_log();
        click(inside(last_item), [&] { frame(ae); });
        const std::string text = on ? "1 (ON)" : "0 (OFF)";
        EXPECT_EQ(std::vector<std::string>{"Set " + device->qx_get_option_name(QX_COMPONENT_LEFT_IR, kOptAutoExposure) +
                                           " to " + text + ".\n"},
                  lines());
        // The camera and the row's model are checked separately: the write has to arrive, and the
        // row has to show it.
        EXPECT_EQ(on ? 1.0f : 0.0f, camera_value(kOptAutoExposure));
        EXPECT_EQ(on ? 1.0f : 0.0f, ae.get_opt_data());
    }
}

TEST_F(OptionRowsOnEmulator, ConfirmedExposureReachesTheCamera) {
    // Manual exposure: the camera takes an exposure only with auto exposure off.
    option_data off;
    // Only the type is set; the value stays at its default, which this write uses as "off".
    off.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
    ASSERT_TRUE(device->qx_set_option(QX_COMPONENT_LEFT_IR, kOptAutoExposure, off));
    orvantis::orvantis_option_model& exposure = options[kOptExposure];
    ASSERT_TRUE(exposure.supported);
    ASSERT_TRUE(exposure.is_all_integers());
    // Counted from the reported minimum, so a minimum of 1 gives 1200. The check below makes sure
    // that the range allows it.
    const int wanted = static_cast<int>(exposure.min_value) + 1199;
    ASSERT_LE(wanted, exposure.max_value);

    // Text-edit mode is set directly, without the edit button. The click then focuses the text
    // field, and Enter confirms what it holds.
    exposure.text_edit = true;
    exposure.edit_text = std::to_string(wanted);
    frame(exposure);
    click(inside(last_item), [&] { frame(exposure); });
    enter([&] { frame(exposure); });
    const std::string name = device->qx_get_option_name(QX_COMPONENT_LEFT_IR, kOptExposure);
    EXPECT_EQ(std::vector<std::string>{"Set " + name + " to " + std::to_string(wanted) + ".\n"}, lines());
    EXPECT_EQ("", error);
    EXPECT_EQ(static_cast<float>(wanted), camera_value(kOptExposure));
}

}  // namespace
