// Placeholder bodies: the frame loop is being written.
#include "frame_loop.h"

#include "ux_window.h"

orvantis::rect compute_viewer_rect(const orvantis::ux_window&, const orvantis::viewer_model&) { return {}; }
void frame_loop_pass(viewer_app& app) { app.window.begin_viewport(); }
