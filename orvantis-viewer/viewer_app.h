// The objects the program entry owns for the life of the frame loop, as the
// frame loop, the device list upkeep and the menus reach them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device_detection.h"
#include "viewer_model.h"

class OrvantisDevice;
class qx_ip_setting;

namespace orvantis {
class ux_window;
}

using device_list = std::vector<std::unique_ptr<OrvantisDevice>>;

struct viewer_app {
    orvantis::ux_window& window;
    std::vector<orvantis::QX_DEVICE_INFO>& device_names;
    device_list& devices;
    orvantis::device_detector& detector;
    std::string& error_message;
    orvantis::device_models_list& device_models;
    orvantis::viewer_model& viewer;
    qx_ip_setting& ip_setting;
};
