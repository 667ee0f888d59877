// The panel's side of an image sequence's end: the functions the device's
// post-processing thread calls back, lent to the device by its panel model.
#include <string>

#include "device_model.h"
#include "qx_device.h"
#include "recording_hooks.h"
#include "viewer_model.h"

namespace orvantis {

void install_recording_hooks(device_model& model) {
    if (model.device == nullptr) return;
    recording_hooks& hooks = model.device->record_hooks;
    // Each hook is handed the device's owner pointer, which the recording's
    // start sets to the model that started it.
    hooks.panel_ready = [](void* owner) { return static_cast<device_model*>(owner)->viewer != nullptr; };
    // The switch's state as the panel last handed it to the device: the
    // device keeps it atomic for the threads that read it.
    hooks.color_undistorted = [](void* owner) {
        const device_model* panel = static_cast<device_model*>(owner);
        return panel->device != nullptr && panel->device->get_color_undistort_status();
    };
    hooks.add_log = [](void* owner, const std::string& line) {
        device_model* panel = static_cast<device_model*>(owner);
        if (panel->viewer != nullptr) panel->viewer->notifications.add_log(line);
    };
    hooks.clear_recording = [](void* owner) { static_cast<device_model*>(owner)->is_recording = false; };
    hooks.stop_recording = [](void* owner) {
        device_model* panel = static_cast<device_model*>(owner);
        if (panel->viewer != nullptr) panel->stop_recording(*panel->viewer);
    };
}

}  // namespace orvantis
