// The panel model of one open device, a live camera or a record file. This
// cut holds what the application shell uses: the device row with its remove
// button, the recording flag, the stream models, and ending a recording when
// the device goes. The stream sections and the recording form grow here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class OrvantisDevice;

// The menu's " Auto-Load " switch: a new live device model loads the
// parameters stored in the camera.
extern bool b_load_parameters;

namespace orvantis {

class subdevice_model;
class ux_window;
class viewer_model;

class device_model {
public:
    using action = std::function<void()>;
    using json_loading_func = std::function<void(action)>;

    // The panel model of `dev` (not owned). Needs the UI thread's GL context.
    device_model(OrvantisDevice* dev, std::string& error_message, viewer_model& viewer, bool live);
    // Does not stop or close the device.
    ~device_model();
    device_model(const device_model&) = delete;
    device_model& operator=(const device_model&) = delete;

    // Draws the device's control panel; a press of its remove button sets
    // `device_to_remove` to this model; stream start and stop actions are
    // appended to `draw_later`.
    void draw_controls(float panel_width, float panel_height, float top_bar_y, ux_window& window,
                       std::string& error_message, device_model*& device_to_remove, viewer_model& viewer,
                       float windows_width, std::vector<action>& draw_later, bool load_json_if_streaming,
                       json_loading_func json_loading, bool draw_device_outline);

    // Ends the device's unfinished recording: the stop time is written and
    // the file kept ("Recording stopped (device removed); saved to <path>").
    void remove_recording_file();

    std::vector<std::shared_ptr<subdevice_model>> subdevices;
    OrvantisDevice* device = nullptr;
    viewer_model* viewer = nullptr;
    std::string id;
    bool is_recording = false;
    bool live = true;
};

}  // namespace orvantis
