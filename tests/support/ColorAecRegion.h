// The colour auto-exposure region of an emulated camera. Switching it on
// goes as a user does it: auto exposure on and read back (the device learns
// from that reading whether the region is supported), then the region
// switch on. Header-only; links the viewer's device layer.
#pragma once

#include <gtest/gtest.h>

#include "QXApiAdapter.h"
#include "qx_device.h"
#include "qx_device_ids.h"

namespace vxtest {

inline void switchColorAecRegionOn(OrvantisDevice& device) {
    constexpr qx_option kAutoExposure = 13;
    constexpr qx_option kAecRegionSwitch = 14;
    option_data on;
    on.value.b = true;
    option_data read;
    ASSERT_TRUE(device.qx_set_option(QX_COMPONENT_COLOR, kAutoExposure, on));
    ASSERT_TRUE(device.qx_get_option(QX_COMPONENT_COLOR, kAutoExposure, read));
    ASSERT_TRUE(device.qx_set_option(QX_COMPONENT_COLOR, kAecRegionSwitch, on));
}

// The auto-exposure region the camera holds for its colour component.
inline QX_AEC_ROI_PARAM heldColorAecRegion(OrvantisDevice& device) {
    QX_AEC_ROI_PARAM held{};
    EXPECT_EQ(
        QXAdapterGetStruct(device.get_handle(), QX_COMPONENT_COLOR, orvantis::dev::kFeatAecRoi, &held, sizeof held),
        QX_SUCCESS);
    return held;
}

}  // namespace vxtest
