// The main menu bar and the dialogs it opens: About, camera parameters, the
// network camera list and the IP setting page. At most one dialog shows.
#pragma once

#include <QXApi.h>

#include <string>
#include <vector>

#include "parameter_actions.h"
#include "viewer_app.h"

struct ImFont;

extern bool b_open_license_dlg;
extern bool b_open_paramters_dlg;
extern bool b_ip_setting;
extern bool b_ip_manual_setting;
extern int m_ip_manual_setting_mode;
extern std::vector<QX_INTERFACE_INFO> ifaces;
extern std::vector<QX_DEVICE_BASE_INFO> idevice_list;

// The address "User Manual" opens.
inline constexpr const char* kUserManualAddress = "https://www.orvantis.com/support/viewer-user-manual";

void draw_menu_bar(viewer_app& app);
// The one dialog that is open, if any.
void draw_dialogs(viewer_app& app);
// "User Manual": x-www-browser found on PATH → started with the address.
void open_user_manual(orvantis::notifications_model& notifications);
// The About dialog's licence text cut into pieces of at least 256
// characters, each ending before a line feed.
std::vector<std::string> split_license_text(const std::string& text);

// The embedded licence agreement the About dialog shows (lines end in CR LF).
extern const char orvantis_viewer_license_text_data[];

// The actions of the camera parameters dialog, as OrvantisDevice::
// parameters_config takes them.
namespace parameter_action {
inline constexpr int save_to_file = DEV_PARAMETERS_SAVE_TO_FILE;
inline constexpr int write_to_storage = DEV_PARAMETERS_WRITE_TO_STORAGE;
inline constexpr int load_from_file = DEV_PARAMETERS_LOAD_FROM_FILE;
inline constexpr int copy_file_to_storage = DEV_PARAMETERS_FILE_TO_STORAGE;
inline constexpr int copy_storage_to_file = DEV_PARAMETERS_STORAGE_TO_FILE;
inline constexpr int apply_from_storage = DEV_PARAMETERS_LOAD_FROM_STORAGE;
inline constexpr int erase_storage = DEV_PARAMETERS_ERASE_STORAGE;
}  // namespace parameter_action

// What the menus and dialogs draw with and act on: the fonts and size of the
// main window and the app's objects. The app's overloads build it from the
// main window; tests build it without one.
struct menu_context {
    ImFont* font_18 = nullptr;
    ImFont* font_21 = nullptr;
    ImFont* font_28 = nullptr;
    ImFont* serif_font_20 = nullptr;
    float window_width = 0;
    float window_height = 0;
    device_list& devices;
    orvantis::device_detector& detector;
    orvantis::device_models_list& device_models;
    orvantis::viewer_model& viewer;
    qx_ip_setting& ip_setting;
};
menu_context menu_context_of(viewer_app& app);
void draw_menu_bar(const menu_context& ctx);
void draw_dialogs(const menu_context& ctx);

// The dialogs the menus open; opening one closes the others.
enum class menu_dialog { about, parameters, ip_list, ip_page };
void open_menu_dialog(menu_dialog dialog);

// The menu items' choices, as a click on them runs them.
void choose_auto_load(orvantis::notifications_model& notifications);
void choose_ip_setting(const menu_context& ctx);
// Reaps the browsers "User Manual" started that have ended; how many still
// run. Called every frame by the menu bar.
int reap_user_manual_browsers();
// True when the parameter actions may run on the device model `index`: one
// exists and its device is a live camera.
bool parameter_actions_enabled(const orvantis::device_models_list& models, int index);
// Runs one parameter action on the device model `index` and reports its
// result in the event log; nothing while the actions are disabled.
void run_parameter_action(const menu_context& ctx, int index, int action);
