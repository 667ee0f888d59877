// What the image-sequence post-processing thread needs of the panel model
// that started the recording. The device layer does not know the panel: the
// panel lends these functions to its device, and each takes the device's
// owner pointer (the panel model, untyped).
#pragma once

#include <functional>
#include <string>

namespace orvantis {

class device_model;

struct recording_hooks {
    // True when the panel can take the end of a sequence (it has its view
    // model).
    std::function<bool(void* owner)> panel_ready;
    // The panel's colour-undistortion switch: on, the colour shots were
    // undistorted by the pipeline already.
    std::function<bool(void* owner)> color_undistorted;
    // Adds one line to the event log.
    std::function<void(void* owner, const std::string& line)> add_log;
    // Clears the panel's recording flag.
    std::function<void(void* owner)> clear_recording;
    // The panel's stop of the recording, with its view model. Called on the
    // post-processing thread, it must not wait for that thread.
    std::function<void(void* owner)> stop_recording;
};

// Lends the panel model's functions to its device (device_model_sequence.cpp,
// UI library); called once from the model's constructor.
void install_recording_hooks(device_model& model);

}  // namespace orvantis
