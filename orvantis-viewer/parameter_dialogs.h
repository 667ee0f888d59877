// The file dialogs of the parameter actions (saving and loading camera
// parameter files), shown through the desktop's file dialog.
#pragma once

#include <optional>
#include <string>

class OrvantisDevice;

namespace orvantis {

// Shows a file dialog (mode 1 open, 2 save) with one filter, a description
// and its pattern, no starting folder and `default_name` as the proposed
// file name (none when empty). The chosen path, or nothing when the user
// cancels or no dialog can be shown.
std::optional<std::string> show_parameter_file_dialog(int mode, const std::string& description,
                                                      const std::string& pattern, const std::string& default_name);

// Gives a live device the viewer's file dialog for its parameter actions.
void attach_parameter_dialogs(OrvantisDevice& device);

}  // namespace orvantis
