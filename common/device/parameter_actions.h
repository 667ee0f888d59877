// The parameter actions a device runs for the parameters dialog and the
// device panel, and what they need of the viewer around them.
#pragma once

#include <functional>
#include <optional>
#include <string>

enum DEV_PARAMETERS_CTRL_INX : int {
    DEV_PARAMETERS_SAVE_TO_FILE = 0,       // save the current parameters to a JSON file
    DEV_PARAMETERS_WRITE_TO_STORAGE = 1,   // write the current parameters into the camera
    DEV_PARAMETERS_LOAD_FROM_FILE = 2,     // load a JSON file and apply it
    DEV_PARAMETERS_FILE_TO_STORAGE = 3,    // copy a JSON file into the camera
    DEV_PARAMETERS_STORAGE_TO_FILE = 4,    // copy the camera's block into a JSON file
    DEV_PARAMETERS_LOAD_FROM_STORAGE = 5,  // apply the parameters stored in the camera
    DEV_PARAMETERS_ERASE_STORAGE = 6,      // erase the camera's block
};

// What parameters_config answers.
inline constexpr int kParameterActionDone = 0;
inline constexpr int kParameterActionCancelled = -1;
inline constexpr int kParameterActionFailed = -2;

// The file dialog's modes.
inline constexpr int kParameterDialogOpen = 1;
inline constexpr int kParameterDialogSave = 2;

namespace orvantis {

struct parameter_action_hooks {
    // Shows a file dialog (mode 1 open, 2 save) with one filter (a
    // description and one pattern) and a default file name (empty: none).
    // The chosen path, or nothing when the user cancels.
    std::function<std::optional<std::string>(int mode, const std::string& description, const std::string& pattern,
                                             const std::string& default_name)>
        file_dialog;
    // Re-reads the options of every sub-device of the panel model (passed
    // untyped) after a parameter set was applied.
    std::function<void(void* model, std::string& message)> refresh_panel;
};

}  // namespace orvantis
