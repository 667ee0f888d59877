// Placeholder bodies: the dialogs are being written.
#include "menu_bar.h"

void draw_dialogs(viewer_app&) {}
std::vector<std::string> split_license_text(const std::string&) { return {}; }
