// The main menu bar and the dialogs it opens: About, camera parameters, the
// network camera list and the IP setting page. At most one dialog shows.
#pragma once

#include <QXApi.h>

#include <string>
#include <vector>

#include "viewer_app.h"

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
