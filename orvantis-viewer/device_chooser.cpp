// Placeholder bodies: the device bar and chooser are being written.
#include "frame_loop.h"

void draw_device_bar(viewer_app&) {}
int chooser_row_count(const viewer_app&) { return 0; }
std::string chooser_row_label(const orvantis::QX_DEVICE_INFO&) { return {}; }
void open_chosen_device(viewer_app&, orvantis::QX_DEVICE_INFO&) {}
