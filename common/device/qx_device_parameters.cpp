// Parameter sets: saving, loading, copying and erasing a camera's
// parameters, through files and the camera's storage block.
#include <optional>

#include "cam_storage_block.h"
#include "liborvantis.h"
#include "qx_device.h"

namespace {

// The save dialog's filter, the open dialog's filter, and what a saved
// path always gets appended.
constexpr char kSaveFilterDescription[] = "Orvantis camera configurations (JSON)";
constexpr char kOpenFilterDescription[] = "orvantis-cfg";
constexpr char kJsonPattern[] = "*.json";
constexpr char kJsonExtension[] = ".json";
constexpr char kMsgNoFileDialog[] = "No file dialog is available.";

// Turns a yes or no into the action codes. Cancellation is a third outcome, which only the dialog
// step in parameters_config returns.
int action_result(bool done) { return done ? kParameterActionDone : kParameterActionFailed; }

}  // namespace

// Runs one action in two steps: first a file dialog for the four actions that need a path, then
// the action itself. A missing or cancelled dialog therefore ends the call before the camera or a
// file is touched.
int OrvantisDevice::parameters_config(void* model, int action, std::string& message) {
    // The direction is seen from the file: storage to file asks for a path to write, and file to
    // storage asks for one to read. The remaining actions skip the dialog and leave path empty.
    const bool save = action == DEV_PARAMETERS_SAVE_TO_FILE || action == DEV_PARAMETERS_STORAGE_TO_FILE;
    const bool open = action == DEV_PARAMETERS_LOAD_FROM_FILE || action == DEV_PARAMETERS_FILE_TO_STORAGE;
    std::string path;
    if (save || open) {
        if (!parameter_hooks.file_dialog) {
            message = kMsgNoFileDialog;
            return kParameterActionFailed;
        }
        const std::string model_name = liborvantis::field_text(base_info.modelName);
        // Only the save dialog is given the model name as its last argument; the open dialog gets
        // an empty string.
        const std::optional<std::string> chosen =
            save ? parameter_hooks.file_dialog(kParameterDialogSave, kSaveFilterDescription, kJsonPattern, model_name)
                 : parameter_hooks.file_dialog(kParameterDialogOpen, kOpenFilterDescription, kJsonPattern, "");
        // Cancelling leaves message untouched, so the result code alone tells it from a failure.
        if (!chosen) return kParameterActionCancelled;
        // A save path chosen as "cam" becomes "cam.json", while an open path is used exactly as
        // chosen.
        path = save ? *chosen + kJsonExtension : *chosen;
    }

    // The hook is optional and gets the caller's message by the captured reference, after the load
    // has had its chance to fill it.
    const auto refresh = [&] {
        if (parameter_hooks.refresh_panel) parameter_hooks.refresh_panel(model, message);
    };
    switch (action) {
    case DEV_PARAMETERS_SAVE_TO_FILE:
        return action_result(dump_configs(path, message));
    case DEV_PARAMETERS_WRITE_TO_STORAGE:
        return action_result(overwrite_configs_to_storage(message));
    case DEV_PARAMETERS_LOAD_FROM_FILE: {
        const bool done = load_configs(path, message);
        if (done) refresh();
        return action_result(done);
    }
    case DEV_PARAMETERS_FILE_TO_STORAGE:
        return action_result(load_json_file_to_cam_storage(path, message));
    case DEV_PARAMETERS_STORAGE_TO_FILE:
        return action_result(create_json_file_from_cam_storage(path, message));
    case DEV_PARAMETERS_LOAD_FROM_STORAGE: {
        const bool done = load_parameters_from_storage(message);
        // Unlike the load from a file, this one refreshes the panel after a failure too. The
        // result was taken beforehand, so the refresh does not alter what is returned.
        refresh();
        return action_result(done);
    }
    case DEV_PARAMETERS_ERASE_STORAGE:
        return action_result(erase_cam_storage(message));
    // An unknown action runs nothing and still counts as done.
    default:
        return kParameterActionDone;
    }
}

bool OrvantisDevice::overwrite_configs_to_storage(std::string& message) {
    return orvantis::storage::overwrite_configs_to_storage(parameter_seam(), config_cache, document_identity(),
                                                           message);
}

bool OrvantisDevice::load_json_file_to_cam_storage(const std::string& path, std::string& message) {
    return orvantis::storage::load_json_file_to_cam_storage(parameter_seam(), path, message);
}

// Passes config_cache_ref(), as loading a document does; the transfers between a file and the
// storage block are not given the cache at all.
bool OrvantisDevice::load_parameters_from_storage(std::string& message) {
    return orvantis::storage::load_parameters_from_storage(parameter_seam(), config_cache_ref(), message);
}

bool OrvantisDevice::create_json_file_from_cam_storage(const std::string& path, std::string& message) {
    return orvantis::storage::create_json_file_from_cam_storage(parameter_seam(), path, message);
}

bool OrvantisDevice::erase_cam_storage(std::string& message) {
    return orvantis::storage::erase_cam_storage(parameter_seam(), message);
}
