// The device row at the top of a live camera's panel (record, trigger, info
// and menu buttons), the recording form, and the start and stop of
// recordings.
#include "device_model.h"
#include "qx_device.h"
#include "viewer_model.h"

namespace orvantis {

std::string record_file_path(const std::string& folder, const std::string& file_name) { return folder + file_name; }

float device_model::draw_device_panel(float, float, ux_window&, std::string&, viewer_model&) { return 60.0f; }

void device_model::draw_info_icon(ux_window&, ImFont*, const ImVec2&) {}

void device_model::start_recording(const std::string&, int, int, int, std::string&) {}

void device_model::stop_recording(viewer_model&) {}

}  // namespace orvantis
