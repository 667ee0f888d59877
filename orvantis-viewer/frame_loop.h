// One pass of the viewer's frame loop: window-size tracking, the device
// refresh, the menu bar, the device bar with its chooser, the dialogs, the
// view-mode bar, the event log, the control panel pass and the frame
// hand-off.
#pragma once

#include "viewer_app.h"

namespace orvantis {
struct QX_DEVICE_INFO;
}

// The stream area for the window and the view model's layout values.
orvantis::rect compute_viewer_rect(const orvantis::ux_window& window, const orvantis::viewer_model& viewer);

void frame_loop_pass(viewer_app& app);

// The device bar ("Add Device Panel") with the pop-up "select".
void draw_device_bar(viewer_app& app);
// Number of rows of the chooser pop-up (before the 12-row limit).
int chooser_row_count(const viewer_app& app);
// The label of a chooser row: the id, or "id(status, 0x%08x)".
std::string chooser_row_label(const orvantis::QX_DEVICE_INFO& entry);
// The chooser's "Load Recorded Sequence": a file dialog, the file checked,
// then it replaces whatever is open.
void load_recorded_sequence(viewer_app& app);
// Drops whatever is open and opens the chosen camera (throws on failure).
void open_chosen_device(viewer_app& app, orvantis::QX_DEVICE_INFO& entry);
// Drops whatever is shown: every model (its recording finalised, streams and
// device stopped), then every device.
void drop_all_devices(viewer_app& app);

// The "Control Panel" window: every device panel, the health check of the
// shown device, a removal a panel asked for, then the queued actions.
void control_panel_pass(viewer_app& app);
