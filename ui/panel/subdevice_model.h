// The panel's model of one component of an open device (a stream, the
// device itself or its light source): its image modes and the chosen one,
// the depth measurement mode, the region the user draws on the stream tile,
// the tile's zoom, the streaming state and the frame pump. The views read
// the region, zoom, frame-rate and resolution state; the device panel
// drives the rest. UI thread only, except the pump's writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry.h"
#include "option_population.h"
#include "rect.h"
#include "ui_clock.h"

class OrvantisDevice;

namespace orvantis {

class viewer_model;
class notifications_model;

struct subdevice_ui_selection {
    int resolution_index = 0;
    std::map<int, int> unused_a;
    std::map<int, int> unused_b;
};

class subdevice_model {
public:
    // Stream types.
    static constexpr int kDeviceType = 0;
    static constexpr int kLightSourceType = 1;
    static constexpr int kDepthType = 2;
    static constexpr int kColorType = 3;
    static constexpr int kIrLeftType = 4;
    static constexpr int kIrRightType = 5;

    // Region corners closer than this in both directions make no region.
    static constexpr float kMinRoiSide = 0.001f;

    subdevice_model(OrvantisDevice* device, int stream_type, std::string& error_text);
    ~subdevice_model();
    subdevice_model(const subdevice_model&) = delete;
    subdevice_model& operator=(const subdevice_model&) = delete;

    // The device component of a stream type (0 for an unknown type).
    static uint32_t component_of(int stream_type);

    // The frame pump's period.
    static constexpr std::chrono::milliseconds kPumpPeriod{10};

    // Starts the stream: quits the four stream view queues, sets `streaming`
    // and the view model's flag, starts the frame pump, applies the chosen
    // image mode, starts the component on the device when `start_device`,
    // and readies the queues again. A start the device refuses is rolled
    // back and logged; a stream whose pump is still joinable is not started.
    void start_cam_device(viewer_model& viewer, bool start_device);
    // Stops the stream in the device and in the viewer: clears the flags
    // (and leaves the registration or 3D views when their stream stops),
    // stops the component, quits the stream's view queue, joins the pump.
    void stop_cam_device(viewer_model& viewer);
    // Stops only the viewer side of the stream: clears `streaming` under the
    // view model's mutex, joins the frame pump and quits the stream's view
    // queue.
    void stop_cam_viewer(viewer_model& viewer);
    // Starts the frame pump of a record-file stream that `streaming` already
    // marks: the pump holds `self` (this sub-device), readies a view queue
    // before it delivers into it and empties nothing at exit. Refused with a
    // log line while an earlier pump is still joinable.
    static void start_play_pump(const std::shared_ptr<subdevice_model>& self, viewer_model& viewer);
    // One pass of the frame pump: at most one frame from each source queue
    // the current switches and view mode route, into its view queue. The
    // number of frames moved.
    int pump_pass(viewer_model& viewer);

    // ---- depth measurement mode ----
    int set_depth_frame_analytical_model(int mode);
    int get_depth_frame_analytical_model() const;
    // Depth streams: non-zero in the rectangle measurement mode.
    int support_depth_roi_show() const;
    // Whether the device takes an auto-exposure region for this component.
    bool support_aec_roi_show() const;

    // ---- region drawn on the tile (corners normalised to 0..1) ----
    void set_roi_draw_flag(bool on);
    bool get_roi_draw_flag() const;
    void update_roi_info();
    void update_roi_info(float2 a, float2 b);
    void get_roi_info(std::vector<float2>& out) const;
    void update_roi_draw_type(int type);
    int get_roi_fraw_type() const;
    float get_draw_color_alpha() const;
    // Sends the drawn region, in pixels of the last frame, as the
    // auto-exposure region; `message` gets the event-log line on success.
    bool set_aec_roi(std::string& message);

    // ---- frame state ----
    bool is_selected_combination_supported() const { return true; }
    // The device's measured frame rate (-1 while not measured).
    float fps() const;
    // The device's trigger latency in milliseconds.
    int frame_times() const;
    // Width << 12 | height of the last frame the pump moved; 0 before.
    int resolution() const;
    // The device captures (from its start until it stops capturing).
    bool isRuning() const;
    // The index of the device's current image mode in `resolutions`.
    bool update_resolution();
    // The resolution line at the top of the stream's section: a combo while
    // the device captures nothing, else the chosen mode as text. True when
    // the user picked a mode.
    bool draw_stream_selection();

    // ---- option widgets ----
    // Every option model rebuilt from the device (and, when
    // `update_resolutions`, the chosen image mode re-read first).
    void orvantis_flush_options(std::string& error_text, bool update_resolutions);
    // One option model rebuilt from the device.
    void orvantis_flush_option(qx_option option, std::string& error_text);
    // Options worth listing in the "Controls" section.
    long num_supported_non_default_options() const;
    // Draws one option's widget row (not for the second option of a pair).
    void orvantis_draw_option(qx_option option, std::string& error_text, notifications_model& notifications);
    // The text that keeps this sub-device's option labels unique.
    const std::string& option_id() const { return option_id_text_; }

    int depth_analytical_model = 0;
    OrvantisDevice* device = nullptr;
    int stream_type = 0;  // 0 device, 1 light source, 2 depth, 3 colour, 4 left IR, 5 right IR
    option_model_map options;
    std::vector<std::string> resolutions;
    subdevice_ui_selection selection;
    bool options_flag = false;
    std::atomic<bool> streaming{false};
    std::atomic<int> last_resolution{0};
    bool roi_draw_flag = false;
    std::vector<float2> roi_points;
    int roi_draw_type = 0;
    // The part of the image the stream tile shows, kept across frames.
    rect normalized_zoom{0, 0, 1, 1};
    std::thread pump_thread;
    // What the pump sleeps on between passes; tests hand in a stepped one.
    ui_clock* pump_clock = &ui_clock::system();

private:
    // The thread body of a started stream.
    void run_pump(viewer_model& viewer);
    // The thread body of a record-file stream's pump.
    static void run_play_pump(std::shared_ptr<subdevice_model> self, viewer_model& viewer);
    // The view model's streaming flag of this stream type (types 2 to 5).
    void set_view_flag(viewer_model& viewer, bool on) const;
    // Quits (closes and empties) this stream type's view queue (types 2 to 5).
    void quit_view_queue(viewer_model& viewer) const;

    std::string option_id_text_;
};

}  // namespace orvantis
