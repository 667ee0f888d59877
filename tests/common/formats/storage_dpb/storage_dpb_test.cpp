// The parameter actions on the emulated data-packet camera, which has no
// storage component: applying the stored parameters fails with the reason,
// and the panel is refreshed all the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EmulatedOrvantisDevice.h"
#include "cam_storage_block.h"
#include "parameter_actions.h"
#include "qx_device.h"

namespace {

TEST(StorageDpb, ApplyingStoredParametersReportsTheMissingStorageComponent) {
    vxtest::EmulatedOrvantisDevice rig;
    std::string error;
    ASSERT_TRUE(rig.start({"--serial", "OD1-PRM-1"}, error)) << error;
    auto device = std::make_unique<OrvantisDevice>(rig.info());
    int refreshes = 0;
    device->parameter_hooks.refresh_panel = [&refreshes](void*, std::string&) { ++refreshes; };

    int panel = 0;  // stands for the device panel's model
    std::string message = "untouched";
    EXPECT_EQ(device->parameters_config(&panel, DEV_PARAMETERS_LOAD_FROM_STORAGE, message), kParameterActionFailed);
    EXPECT_EQ(message, orvantis::storage::kMsgNoStorage);
    EXPECT_EQ(refreshes, 1);
}

}  // namespace
