// Placeholder bodies: the menu bar is being written.
#include "menu_bar.h"

bool b_open_license_dlg = false;
bool b_open_paramters_dlg = false;
bool b_ip_setting = false;
bool b_ip_manual_setting = false;
int m_ip_manual_setting_mode = 0;
std::vector<QX_INTERFACE_INFO> ifaces;
std::vector<QX_DEVICE_BASE_INFO> idevice_list;

void draw_menu_bar(viewer_app&) {}
void open_user_manual(orvantis::notifications_model&) {}
