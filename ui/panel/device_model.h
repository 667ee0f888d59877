// The panel model of one open device, a live camera or a record file: its
// sub-device models, the device information rows, the viewer-side
// processing switches, the recording state, and the panel it draws every
// frame (title band, device row with the recording form, playback row,
// information rows, one section per stream with its on/off toggle).
//
// Split over source files by part: device_model.cpp (construction, the
// sub-device lookup, the record-file pumps, ending a recording when the
// device goes), device_model_panel.cpp (device row, recording form, start
// and stop of recordings), device_model_controls.cpp (draw_controls: title
// band, sections, toggles), device_model_parameters.cpp (the panel refresh
// after a parameter set was applied).
#pragma once

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "playback_panel.h"
#include "ui_clock.h"

class OrvantisDevice;

// The menu's " Auto-Load " switch: a new live device model loads the
// parameters stored in the camera.
extern bool b_load_parameters;

namespace orvantis {

class subdevice_model;
class ux_window;
class viewer_model;

// Image-sequence data types, the mask bits of start_recording.
inline constexpr int kSaveDepth = 1;
inline constexpr int kSaveColor = 2;
inline constexpr int kSaveLeftIr = 4;
inline constexpr int kSaveRightIr = 8;
inline constexpr int kSavePoint3d = 16;
inline constexpr int kSaveDepthToColor = 32;
inline constexpr int kSaveColorToDepth = 64;
inline constexpr int kSaveColor3d = 128;

// A record-file stop this soon after the start is refused.
inline constexpr std::chrono::milliseconds kMinRecordDuration{2000};
// Image sequences take 1 to this many shots.
inline constexpr int kMaxSequenceFrames = 100;

class device_model;

// The recording form's state, one copy for every panel: whether the form is
// open, the check-box lines drawn in the last frame, and the data-type
// check boxes.
struct recording_form_state {
    bool b_show_stream_save_page = false;
    // The panel whose record button opened the form: only it draws the form.
    const device_model* owner = nullptr;
    int m_check_box_lines = 0;
    bool depth_Checkstate = true;
    bool color_checkstatus = true;
    bool left_ir_checkstatus = true;
    bool right_ir_checkstatus = true;
    bool point3d_Checkstate = true;
    bool map_depth2color = true;
    bool map_color2depth = true;
    bool color3d_Checkstatus = true;
};

// A record file's path in `folder` named `file_name`: a "/" added to the
// folder unless it ends in a separator, ".bag" added unless the name
// already ends in it (any case).
std::string record_file_path(const std::string& folder, const std::string& file_name);

// The information rows of a device, in panel order: the "Mac Address" and
// "IP Address" rows only for an Ethernet interface, line breaks removed
// from the build text.
std::vector<std::pair<std::string, std::string>> device_info_rows(const OrvantisDevice& device);

class device_model {
public:
    using action = std::function<void()>;
    using json_loading_func = std::function<void(action)>;
    // Shows a folder dialog opened on `start`; the chosen folder, or nothing
    // when the user cancels.
    using folder_dialog = std::function<std::optional<std::string>(const std::string& start)>;

    // The panel model of `dev` (not owned). Needs the UI thread's GL context.
    device_model(OrvantisDevice* dev, std::string& error_message, viewer_model& viewer, bool live);
    // Does not stop or close the device.
    ~device_model();
    device_model(const device_model&) = delete;
    device_model& operator=(const device_model&) = delete;

    // Draws the device's control panel; a press of its remove button sets
    // `device_to_remove` to this model; the stream on/off toggles are
    // appended to `draw_later`, which the caller runs after every panel.
    void draw_controls(float panel_width, float panel_height, float top_bar_y, ux_window& window,
                       std::string& error_message, device_model*& device_to_remove, viewer_model& viewer,
                       float windows_width, std::vector<action>& draw_later, bool load_json_if_streaming,
                       json_loading_func json_loading, bool draw_device_outline);

    // The device row (record, trigger, info and menu buttons) and, while
    // open, the recording form. Returns the height the row takes.
    float draw_device_panel(float panel_width, float unused, ux_window& window, std::string& error_message,
                            viewer_model& viewer);
    // The info button that shows and hides the information rows.
    void draw_info_icon(ux_window& window, ImFont* font, const ImVec2& size);

    // Starts a recording: a record file at `path` (mode 0) or an image
    // sequence of `frame_count` shots of the `types` mask in the folder
    // `path` (mode 1). A start the device refuses leaves the model idle and
    // logs "Failed to create record file <path>: <reason>".
    void start_recording(const std::string& path, int mode, int types, int frame_count, std::string& error_message);
    // Ends the recording; a record file stopped less than two seconds after
    // its start is refused with "The duration is too short.".
    void stop_recording(viewer_model& viewer);
    // Ends the device's unfinished recording: the stop time is written and
    // the file kept ("Recording stopped (device removed); saved to <path>").
    void remove_recording_file();
    // The toast that ends a recording ("<text><path>"; it also enters the
    // event log), after a line when writing the record file had failed.
    void post_recording_end(viewer_model& viewer, const std::string& text, const std::string& path);

    // The sub-device of a device component, or empty.
    std::shared_ptr<subdevice_model> get_subdevice_ptr_by_compID(uint32_t component) const;
    // Record-file device: starts the frame pumps of the recorded streams.
    void play_defaults(viewer_model& viewer);
    // After a parameter set was applied: every sub-device re-reads its
    // options over freshly dumped option tables.
    void refresh_options(std::string& message);

    std::vector<std::shared_ptr<subdevice_model>> subdevices;
    OrvantisDevice* device = nullptr;
    int trigger_mode = 0;
    int record_type = 0;  // 0 record file ("Bag"), 1 image sequence ("Images")
    int frame_count = 5;
    std::string save_folder;
    viewer_model* viewer = nullptr;
    std::string id;
    std::atomic<bool> is_recording{false};
    int64_t record_start_ms = 0;  // wall clock, for the file and the toasts
    int64_t record_stop_ms = 0;
    // The steady time of the last start: the two-second stop rule reads it.
    ui_clock::steady::time_point record_start_steady{};
    // The playback row's repeat, speed and progress (record-file devices).
    playback_panel_state playback;
    bool show_device_details = false;
    bool reboot_requested = false;
    std::vector<std::pair<std::string, std::string>> info_rows;
    int color_scheme = 0;
    // Viewer-side processing switches, the check boxes' storage.
    bool color_isp = false;
    bool color_undistort = false;
    bool fill_hole = false;
    bool remove_outlier = false;
    bool time_domain_filter = false;
    bool median_filter = false;
    bool ir_undistort = false;
    bool ir_enhancement = false;
    // Which stream sub-devices were created.
    bool has_depth = false;
    bool has_color = false;
    bool has_left_ir = false;
    bool has_right_ir = false;
    unsigned int panel_texture = 0;
    uint32_t component_mask = 0;
    bool live = true;
    // Record-file device: the path of the file it plays, named in the panel.
    std::string record_file;
    // The recording form's folder button; tests hand in their own.
    folder_dialog choose_folder;

    // The recording form, shared by every panel.
    static recording_form_state form;
};

}  // namespace orvantis
