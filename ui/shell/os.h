// What the viewer asks of the desktop and the file system: file and folder
// dialogs (zenity, started with an argument vector), well-known folders,
// time-stamped names, monitor rectangles and the UI scale factor, and a few
// string and path helpers. Stateless.
#pragma once

#include <string>
#include <vector>

#include "types.h"

struct GLFWwindow;
struct GLFWmonitor;

namespace orvantis {

enum file_dialog_mode { open_file = 1, save_file = 2 };

enum special_folder {
    user_desktop = 0,
    user_documents = 1,
    user_pictures = 2,
    user_videos = 3,
    temp_folder = 4,
    app_data = 5,
};

// The chosen path, or null when cancelled, for another mode, or when no
// dialog could be shown (then file_dialog_unavailable() is true). The text
// stays valid until the next dialog.
const char* file_dialog_open(file_dialog_mode mode, const char* filters, const char* default_path,
                             const char* default_name);
const char* folder_dialog_open(const char* default_path);
// Whether the last dialog failed to start (zenity missing or broken).
bool file_dialog_unavailable();

std::string get_folder_path(special_folder f);
std::string get_timestamped_file_name();
std::string get_timestamped_file_name_high_precision();
std::string get_file_name(const std::string& path);
int isFileOrDir(const std::string& path);
bool ends_with(const std::string& s, const std::string& suffix);
bool starts_with(const std::string& s, const std::string& prefix);
std::string padString(const std::string& s, std::size_t length, char fill, bool at_end);

rect get_monitor_rect(GLFWmonitor* monitor);
rect get_window_rect(GLFWwindow* window);

// One monitor as the scale rule sees it.
struct monitor_geometry {
    rect area;  // position and video-mode size, in pixels
    int width_mm = 0, height_mm = 0;
};
// The UI scale for a window rectangle over these monitors (pure).
int scale_factor_for(const rect& window, const std::vector<monitor_geometry>& monitors);
int pick_scale_factor(GLFWwindow* window);

bool is_debug();
bool directory_exists(const char* path);
bool save_to_png(const char* filename, std::size_t width, std::size_t height, std::size_t bytes_per_pixel,
                 const void* pixels, std::size_t stride);
std::string get_os_name();
std::string truncate_string(const std::string& str, std::size_t width);
std::string url_encode(const std::string& value);
std::vector<std::string> split_string(const std::string& input, char delim);
void open_url(const char* url);

}  // namespace orvantis
