// Placeholder bodies: the control panel pass is being written.
#include "frame_loop.h"

void control_panel_pass(viewer_app&) {}
