// The file dialogs of the parameter actions.
#include "parameter_dialogs.h"

#include "os.h"
#include "qx_device.h"

namespace orvantis {

std::optional<std::string> show_parameter_file_dialog(int mode, const std::string& description,
                                                      const std::string& pattern, const std::string& default_name) {
    // The filter list: the description and the pattern, each ended by a
    // zero byte, and an empty text closing the list.
    std::string filters;
    filters.append(description).push_back('\0');
    filters.append(pattern).push_back('\0');
    filters.push_back('\0');
    const char* name = default_name.empty() ? nullptr : default_name.c_str();
    const char* chosen = file_dialog_open(static_cast<file_dialog_mode>(mode), filters.c_str(), nullptr, name);
    if (chosen == nullptr) return std::nullopt;
    return std::string(chosen);
}

void attach_parameter_dialogs(OrvantisDevice& device) {
    device.parameter_hooks.file_dialog = show_parameter_file_dialog;
}

}  // namespace orvantis
