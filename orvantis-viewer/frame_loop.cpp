// One pass of the viewer's frame loop, in its fixed order.
#include "frame_loop.h"

#include <cstdio>

#include "QXImageCache.h"
#include "device_list.h"
#include "device_model.h"
#include "liborvantis.h"
#include "menu_bar.h"
#include "ux_window.h"
#include "viewer_model.h"
#include "window_size_tracking.h"

namespace {
// The stream area leaves this much room for the collapsed event log.
constexpr float kCollapsedLogReserve = 15;
// The collapsed event log's visible strip at the window's bottom.
constexpr float kCollapsedLogStrip = 20;
}  // namespace

// The log's share comes off the height only, so the area ends exactly log_height above the
// window's bottom. A 1280 by 720 window with panel_width 300, top_bar_y 40, panel_y 50 and a
// collapsed log gives x 300, y 90, w 980 and h 615.
orvantis::rect compute_viewer_rect(const orvantis::ux_window& window, const orvantis::viewer_model& viewer) {
    const float log_height = viewer.event_log_expanded ? viewer.event_log_height : kCollapsedLogReserve;
    orvantis::rect r;
    r.x = viewer.panel_width;
    r.y = viewer.top_bar_y + viewer.panel_y;
    r.w = static_cast<float>(window.width) - viewer.panel_width;
    r.h = static_cast<float>(window.height) - viewer.panel_y - viewer.top_bar_y - log_height;
    return r;
}

void frame_loop_pass(viewer_app& app) {
    // Scratch space lent to the frame hand-off every pass.
    static QX_IMAGE_CACHE left_ir;
    static QX_IMAGE_CACHE right_ir;
    static QX_IMAGE_CACHE depth;
    static QX_IMAGE_CACHE color;

    orvantis::ux_window& window = app.window;
    orvantis::viewer_model& viewer = app.viewer;
    window.begin_viewport();

    track_main_window_size(static_cast<float>(window.x), static_cast<float>(window.y), static_cast<float>(window.width),
                           static_cast<float>(window.height));

    refresh_devices(app.detector, app.devices, app.device_names, app.device_models, viewer, app.error_message, true);
    viewer.set_device_list(&app.devices);

    // Computed after the device refresh and used for both the top bar and the frame hand-off, so
    // the two agree on the area within a pass. A layout value changed further down counts from the
    // next pass.
    const orvantis::rect viewer_rect = compute_viewer_rect(window, viewer);
    char line[192];
    std::snprintf(line, sizeof line, "viewer_rect.x: %f, viewer_rect.y: %f, viewer_rect.w: %f, viewer_rect.h: %f",
                  viewer_rect.x, viewer_rect.y, viewer_rect.w, viewer_rect.h);
    LOG_DEBUG(line);

    draw_menu_bar(app);
    draw_device_bar(app);
    draw_dialogs(app);

    viewer.show_top_bar(window, viewer_rect, app.device_models);

    // An expanded log starts where the stream area ends. A collapsed one starts 20 above the
    // bottom while the area reserves 15, so in a 720 high window the log begins at 700 and the
    // area ends at 705.
    const float log_top =
        static_cast<float>(window.height) - (viewer.event_log_expanded ? viewer.event_log_height : kCollapsedLogStrip);
    viewer.show_event_log(window.cjk_font_20, viewer.panel_width, log_top,
                          static_cast<float>(window.width) - viewer.panel_width, viewer.event_log_height);

    control_panel_pass(app);

    // The model count is read here, after the control panel pass, so a model removed there is no
    // longer counted.
    viewer.handle_ready_frames(viewer_rect, window, static_cast<int>(app.device_models.size()), app.error_message,
                               left_ir, right_ir, depth, color);
    // Comes last so that an error text set by the refresh or the frame hand-off can show in the
    // same pass.
    viewer.popup_if_error(window.cjk_font_20, app.error_message);
}
