// The device model's construction, its sub-device lookup, the record-file
// pumps, and ending a recording when the device goes.
#include "device_model.h"

#include <imgui.h>

#include "imgui_ext.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "subdevice_model.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

bool b_load_parameters = true;

namespace orvantis {

namespace {

// The parameter action that applies the parameters stored in the camera.
constexpr int kLoadStoredParameters = DEV_PARAMETERS_LOAD_FROM_STORAGE;

}  // namespace

device_model::device_model(OrvantisDevice* dev, std::string&, viewer_model& v, bool is_live)
    : device(dev), viewer(&v), id(dev ? dev->get_info().id : ""), live(is_live)
{
    if (device == nullptr) return;
    device->owner_model = this;
    device->parameter_hooks.refresh_panel = [](void* model, std::string& message) {
        static_cast<device_model*>(model)->refresh_options(message);
    };
    if (live && b_load_parameters) {
        std::string message;
        const int result = device->parameters_config(this, kLoadStoredParameters, message);
        viewer->notifications.add_log(result == 0 ? std::string("Loading configuration parameters completed.")
                                                  : message);
    }
}

device_model::~device_model()
{
    if (device != nullptr && device->owner_model == this) device->owner_model = nullptr;
    if (device != nullptr) device->parameter_hooks.refresh_panel = nullptr;
}

recording_form_state device_model::form;

std::shared_ptr<subdevice_model> device_model::get_subdevice_ptr_by_compID(uint32_t) const { return {}; }

void device_model::play_defaults(viewer_model&) {}

std::vector<std::pair<std::string, std::string>> device_info_rows(const OrvantisDevice&) { return {}; }

void device_model::remove_recording_file()
{
    if (device != nullptr && device->recording) {
        if (device->save_mode == STREAM_SAVE_BAG) {
            // The recording made so far is kept, complete with its stop time.
            const std::string saved = device->finalise_record_file();
            if (!saved.empty() && viewer != nullptr) {
                viewer->notifications.add_log("Recording stopped (device removed); saved to " + saved);
            }
        } else {
            device->stop_record();
        }
    }
    is_recording = false;
}

}  // namespace orvantis
