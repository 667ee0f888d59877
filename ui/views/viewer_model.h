// The view model: one object for the whole run, owned by the program entry.
// It holds the stream tiles, the frame hand-off record the frame pumps feed,
// the view mode with its pause state, the tile layout animation, the 3D
// view's camera, the notifications, the point-cloud exports and the error
// popup. Its members are defined over one source file per view:
// viewer_model.cpp (construction, frame hand-off, viewport, error popup),
// viewer_model_2d.cpp, viewer_model_registration.cpp, viewer_model_3d.cpp,
// viewer_model_top_bar.cpp and viewer_model_event_log.cpp. Everything runs
// on the UI thread.
#pragma once

#include <imgui.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QXImageCache.h"
#include "notifications.h"
#include "os.h"
#include "point_cloud_export.h"
#include "post_processing_filters.h"
#include "stream_model.h"
#include "tile_layout.h"
#include "types.h"
#include "ui_clock.h"

class OrvantisDevice;

namespace orvantis {

class ux_window;
class device_model;
using device_models_list = std::vector<std::unique_ptr<device_model>>;

// The frame caches the views keep their shown frames in: [0] left IR,
// [1] right IR, [2] colour, [3] depth or Color 3D, [4] and [5] the two
// blended registration images.
struct viewer_cache {
    static constexpr int kRecords = 6;
    std::array<QX_IMAGE_CACHE, kRecords> records;
    // Every record's header values 0 and its arrays emptied (storage kept).
    void reset();
};

class viewer_model {
public:
    static constexpr float kPanelWidth = 340;
    static constexpr float kTopBarY = 32;
    static constexpr float kPanelY = 50;
    static constexpr float kEventLogHeight = 110;
    static constexpr float kCollapsedEventLogHeight = 15;
    static constexpr int kRegistrationQueues = post_processing_filters::kRegistrationQueues;

    // View modes.
    static constexpr int kMode2d = 0;
    static constexpr int kModeRegistration = 1;
    static constexpr int kMode3d = 2;
    static constexpr int kModeColor3d = 3;

    // Tile slots of orvantis_image_streams.
    static constexpr int kDepthSlot = 0;
    static constexpr int kColorSlot = 1;
    static constexpr int kIrLeftSlot = 2;
    static constexpr int kIrRightSlot = 3;

    // Records of data_cache.
    static constexpr int kIrLeftRecord = 0;
    static constexpr int kIrRightRecord = 1;
    static constexpr int kColorRecord = 2;
    static constexpr int kDepthRecord = 3;  // depth or Color 3D
    static constexpr int kDepthBlendRecord = 4;
    static constexpr int kColorBlendRecord = 5;

    // `clock` drives the layout animation, the recording blink and the 3D
    // camera's step; tests hand in a stepped one.
    explicit viewer_model(ui_clock& clock = ui_clock::system());
    // Waits for running point-cloud exports before the notifications they
    // post to go away.
    ~viewer_model();
    viewer_model(const viewer_model&) = delete;
    viewer_model& operator=(const viewer_model&) = delete;

    void set_device_list(std::vector<std::unique_ptr<OrvantisDevice>>* list);

    // ---- frame hand-off and viewport (viewer_model.cpp) ----
    // Takes at most one frame from each view queue the mode shows, uploads
    // it to its tile, keeps the point cloud of the last depth or Color 3D
    // frame, then draws the viewport and the toasts.
    void handle_ready_frames(const rect& viewport, ux_window& window, int device_count, std::string& error_message,
                             QX_IMAGE_CACHE& left_ir, QX_IMAGE_CACHE& right_ir, QX_IMAGE_CACHE& depth,
                             QX_IMAGE_CACHE& color);
    // Routes a frame to its tile by component id and uploads it; empty for
    // a component without a tile. The frame must outlive the texture's link
    // to it (data_cache records do).
    std::shared_ptr<texture_buffer> orvantis_viewer_upload_frame(QX_IMAGE_CACHE& frame, int unused = 0);
    // Links the tile of the sub-device's stream type to it.
    void orvantis_begin_stream(std::shared_ptr<subdevice_model> sub);
    // Every tile hidden until its next frame, the nine view queues and the
    // six data_cache records emptied, view_changed set.
    void reset_streams();
    // Draws the view of the current mode and handles the pause key.
    void draw_viewport(const rect& viewport, ux_window& window, int device_count, std::string& error_message,
                       std::shared_ptr<texture_buffer> texture, std::vector<QX_VECT_3F>& points, QX_IMAGE_CACHE& depth,
                       QX_IMAGE_CACHE& color, bool& view_changed);
    // Some shown stream's device is recording.
    bool is_device_recording();
    // The modal "Oops, something went wrong!" while the text is not empty.
    void popup_if_error(ImFont* font, std::string& error_message);

    // ---- tile layout (viewer_model_2d.cpp) ----
    // The animated layout of the visible tiles in the stream area.
    layout_map calc_layout(const rect& viewport);
    // The animated layout of the two registration tiles.
    layout_map calc_layout_for_register(const rect& viewport);

    // ---- 2D view (viewer_model_2d.cpp) ----
    void render_2d_view(const rect& viewport, ux_window& window, int log_height, ImFont* font, ImFont* second_font,
                        size_t device_count, mouse_info& mouse, std::string& error_message, QX_IMAGE_CACHE& depth,
                        QX_IMAGE_CACHE& color);

    // ---- registration view (viewer_model_registration.cpp) ----
    // Takes the next four registration frames when all are there, blends
    // them and draws the two tiles.
    void render_registration_view(const rect& viewport, ux_window& window, std::shared_ptr<texture_buffer> texture,
                                  ImFont* font, const mouse_info& mouse, std::string& error_message);
    // The take and blend of render_registration_view: one frame from each
    // registration queue, only when all four hold one, blended into
    // data_cache records 4 and 5. Whether frames were taken.
    bool take_registration_frames();

    // ---- 3D view (viewer_model_3d.cpp) ----
    void render_3d_view(const rect& viewport, std::shared_ptr<texture_buffer> texture, ImFont* font,
                        std::vector<QX_VECT_3F>& points, bool skip_points);
    void show_3dviewer_header(ImFont* font, rect viewport, bool& paused, std::string& error_message);
    void update_3d_camera(ux_window& window, const rect& viewport, bool force);
    void reset_camera(float3 position);

    // ---- top bar and overlays (viewer_model_top_bar.cpp) ----
    // The view-mode bar above the stream area; applies mode changes.
    void show_top_bar(ux_window& window, const rect& viewport, device_models_list& device_models);
    void show_icon(ImFont* font, const char* name, const char* text, int x, int y, int id, const ImVec4& color);
    void show_paused_icon(ImFont* font, int x, int y, int id);
    void show_recording_icon(ImFont* font, int x, int y, int id, float alpha);
    void show_no_stream_overlay(ImFont* font, int x0, int y0, int x1, int y1);
    // The "Add Source For Preview" hint while no device is shown.
    void show_no_device_overlay(ImFont* font, int x, int y);

    // ---- event log (viewer_model_event_log.cpp) ----
    // The "Output" window with every event-log line.
    void show_event_log(ImFont* font, float x, float y, float w, float h);
    // Appends every non-empty piece of `text` between occurrences of
    // `delimiter`, in order.
    static void SplitString(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter);
    // Empties `pieces`, splits `text` at "#"; whether any piece resulted.
    static bool log_check(std::string text, std::vector<std::string>& pieces);

    float panel_width = kPanelWidth;
    float top_bar_y = kTopBarY;  // the menu bar's height
    float panel_y = kPanelY;     // the device bar's height
    float event_log_height = kEventLogHeight;
    std::vector<std::unique_ptr<OrvantisDevice>>* device_list = nullptr;
    std::mutex streams_mutex;
    // The stream tiles by slot; a tile lives until the view model goes.
    std::map<int, stream_model> orvantis_image_streams;
    std::shared_ptr<texture_buffer> last_texture;
    post_processing_filters handoff;
    notifications_model notifications;
    // Declared after `notifications`: destroyed (and waited for) first.
    point_cloud_exports exports;
    bool event_log_expanded = false;
    bool paused = false;
    std::atomic<int> view_mode{0};  // 0 2D, 1 Registration, 2 3D, 3 Color 3D
    bool view_changed = false;
    // The points of the last depth or Color 3D frame, one per pixel in row
    // order, handed to the 3D view.
    std::vector<QX_VECT_3F> point3d;
    // draw_viewport's first-display marks, all set at the start: the first
    // frame (and the first 3D frame) after start-up or a view change forces
    // a camera update, the first 2D frame empties the queues and caches, and
    // the 3D view draws no points until some arrive.
    bool first_display = true;
    bool first_3d_display = true;
    bool b_2d_first_display = true;
    bool b_3d_first_display = true;

    // 3D view state.
    float3 camera_position{0, 0, -1};
    float3 camera_target{0, 0, 0};
    float3 camera_up{0, -1, 0};
    std::array<float, 16> view_matrix{};
    bool view_matrix_set = false;  // no camera update has run yet
    bool cursor_wrap_active = false;
    float2 cursor_wrap_offset{0, 0};
    std::shared_ptr<texture_buffer> point_cloud_texture;
    bool export_ply = false;
    bool export_xyz = true;
    int texture_wrap_mode = 0x812F;  // GL_CLAMP_TO_EDGE
    // The save dialog of the 3D view's export (file_dialog_open's arguments
    // and result); tests hand in their own.
    std::function<const char*(file_dialog_mode, const char*, const char*, const char*)> save_dialog = file_dialog_open;
    // Steady time of the previous camera step; none before the first.
    std::optional<ui_clock::steady::time_point> camera_step_time;

    // Tile layout animation, shared by the 2D and registration views.
    layout_animation layout_state;

    // Recording icon blink: the time of the last second's step and the
    // seconds counted.
    std::chrono::steady_clock::time_point blink_time{};
    unsigned blink_seconds = 0;

    ui_clock& clock;

    static viewer_cache data_cache;
};

// The error popup's key of an error text: every "0x" that starts a word,
// with what follows it up to a blank or a comma, reads "address", so texts
// that differ only in addresses share one key.
std::string error_popup_key(const std::string& text);

}  // namespace orvantis
