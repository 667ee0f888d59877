// Switches an emulated camera's colour auto-exposure region on as a user
// does: auto exposure on and read back (the device learns from that reading
// whether the region is supported), then the region switch on. Header-only;
// links the viewer's device layer.
#pragma once

#include <gtest/gtest.h>

#include "qx_device.h"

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

}  // namespace vxtest
