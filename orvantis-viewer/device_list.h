// Keeping the program's device lists in step with the outside world: the
// discovery results applied each frame, record files opened for playback,
// and the record-file sanity check that runs first.
#pragma once

#include <string>
#include <vector>

#include "viewer_app.h"

// Applies what the discovery thread published; opens a newly found camera
// when "viewer_model.auto_show_device" is on and nothing is shown. Device
// models are built only when `build_models` (the UI thread).
void refresh_devices(orvantis::device_detector& detector, device_list& devices,
                     std::vector<orvantis::QX_DEVICE_INFO>& device_names, orvantis::device_models_list& device_models,
                     orvantis::viewer_model& viewer, std::string& error_message, bool build_models);

// Opens a record file as the shown device (the caller dropped the previous).
void add_playback_device(device_list& devices, orvantis::device_models_list& device_models, std::string& error_message,
                         orvantis::viewer_model& viewer, const std::string& path);

// True when the record file passes; false with the reason in `message`.
bool check_record_file(const std::string& path, std::string& message);

// Stops a model's device for dropping it: finalises its recording when it
// records, stops the viewer side of every running stream, then the device.
void stop_device_model(orvantis::device_model& model, orvantis::viewer_model& viewer);

// Restarts the SDK holding the detector's cycle lock, printing both statuses.
void restart_sdk(orvantis::device_detector& detector);
