// The capture wrapper of one live camera: a fetch thread that sends the
// software triggers the trigger mode asks for, fetches frames and hands each
// to the frame callback, and a processing thread that runs the parsed frames
// through the device's post-processing pipeline into the output, Color3D and
// registration queues.
#pragma once

#include <QXApi.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QXImageCache.h"
#include "QXThread.h"
#include "post_processing_filters_v2.h"

// The viewer's trigger modes: 0 to 3 are the trigger option's entries ("Trigger
// Off", "HW Trigger", "SW Trigger(continue)", "SW Trigger(single)"); in mode 4
// one request makes every later pass send a trigger.
enum capture_trigger_mode : int32_t {
    CAPTURE_TRIGGER_OFF = 0,
    CAPTURE_TRIGGER_HARDWARE = 1,
    CAPTURE_TRIGGER_SOFT_CONTINUOUS = 2,
    CAPTURE_TRIGGER_SOFT_SINGLE = 3,
    CAPTURE_TRIGGER_SOFT_LATCHED = 4,
};

namespace capture {
// Fetch calls per pass: the triggered modes wait longer for their frame.
inline constexpr int kFewFetchTries = 10;
inline constexpr int kManyFetchTries = 200;
// Milliseconds of fetch time-outs without a frame after which a lasting
// failure is reported: divided by the fetch time-out, a number of passes.
inline constexpr int32_t kFreeRunFailureMs = 6000;
inline constexpr int32_t kSoftTriggerFailureMs = 20000;
// Default time-out of one fetch call.
inline constexpr int32_t kDefaultFetchTimeoutMs = 50;
// A frame-rate window closes once this many milliseconds have passed.
inline constexpr int64_t kFpsWindowMs = 2000;
// Frame rate reported by the modes that do not measure it.
inline constexpr float kFpsNotMeasured = -1.0f;
// The depth colour scheme a "V" technology model selects (Turbo).
inline constexpr int32_t kTurboScheme = 2;
// Results the pipeline gives for one registered pair.
inline constexpr size_t kRegistrationResults = 4;
}  // namespace capture

// Wall-clock milliseconds: seconds x 1000 + microseconds / 1000.
int64_t wall_clock_ms();

// The frame-rate window of the fetch thread: a window opens at its first
// frame and closes once 2000 ms have passed.
struct FpsWindow {
    int64_t start_ms = 0;  // 0: no window open
    int32_t counter = 0;
};
// One fetched frame at `now_ms`. Returns the frame rate when this frame
// closed a window with a positive rate, else a negative value (keep the old
// rate).
float fps_step(FpsWindow& window, int64_t now_ms);

class CamWrapper {
public:
    using FrameCallback = void (*)(QX_FRAME_DATA*, void*);

    // Builds the pipeline (settings off, pairing queues ready, decompressor)
    // and releases its data.
    CamWrapper();
    // Destroys the members; the owner unregisters first.
    ~CamWrapper();
    CamWrapper(const CamWrapper&) = delete;
    CamWrapper& operator=(const CamWrapper&) = delete;

    // Stores the three, empties the source queues of the user block (frames
    // of an earlier registration), clears fetch_enabled and exit_flag and
    // starts the fetch thread, then the processing thread. 0.
    int QXRegisterCallback(QX_DEV_HANDLE handle, FrameCallback callback, void* user);
    // Ends and joins both threads (fetch first), then releases the pipeline's
    // data. Safe to call again or before any registration.
    void QXUnregisterCallback();

    void updateTechModel(const std::string& model);
    void set_trigger_mode(int32_t mode);
    void set_timeout(int32_t ms);
    void set_depth_scale(float scale);
    void do_rgb_stream_undistort(bool on);
    void do_ir_stream_undistort(bool on);
    void enable_RGBD_Registration(bool on);
    void enable_Color3D(bool on);
    bool steam_is_need_new_calib() const;
    // Queues one software-trigger request unless one is pending.
    bool one_soft_trigger_signal();

    // Steps of the fetch thread.
    bool frame_fetch_enable();
    bool check_create_new_calib_data(QX_FRAME_DATA* frame);
    bool is_trigger_mode() const;
    bool try_fetch_frame(QX_FRAME_DATA& frame, int tries);

    // Thread bodies; arg is the wrapper.
    static void* callbackWorkerThread(void* arg);
    static void* preCallBackProcessThread(void* arg);

    // The processing thread's working cache and held pipeline results.
    struct ProcessState {
        QX_IMAGE_CACHE work;
        std::vector<QX_IMAGE_CACHE> held;
    };
    // The thread bodies loop over these, pausing between passes; each pass
    // is also callable on its own. begin_fetching readies the fetch thread's
    // state (no empty passes, no latency, no pending request, no frame-rate
    // window); fetch_pass runs one trigger/fetch/callback pass with the
    // thread's frame; process_pass routes what the source queues hold.
    void begin_fetching();
    void fetch_pass(QX_FRAME_DATA& frame);
    void process_pass(ProcessState& state);

    // The clock the fetch thread reads for trigger, arrival and frame-rate
    // times; wall_clock_ms unless a test sets another before registering.
    std::function<int64_t()> now_ms = wall_clock_ms;

    QX_DEV_HANDLE handle = nullptr;
    FrameCallback callback = nullptr;
    void* user = nullptr;  // the device's CallbackData
    std::string tech_model;
    std::atomic<int32_t> trigger_mode{0};
    std::atomic<bool> exit_flag{true};
    bool fetch_thread_started = false;
    bool process_thread_started = false;
    QXThread fetch_thread;
    QXThread process_thread;
    std::atomic<bool> need_new_calib{false};
    int64_t trigger_time_ms = 0;  // fetch thread
    int64_t arrival_time_ms = 0;  // fetch thread
    std::atomic<bool> fetch_enabled{false};
    std::atomic<int32_t> fetch_error{0};
    std::atomic<int32_t> timeout_ms{capture::kDefaultFetchTimeoutMs};
    std::atomic<float> depth_scale{1.0f};
    std::atomic<int32_t> render_mode{0};
    std::atomic<bool> rgbd_registration{false};
    std::atomic<bool> color3d{false};
    int32_t empty_passes = 0;  // fetch thread; the device start resets it before fetching
    FpsWindow fps_window;      // fetch thread
    orvantis::post_processing_filters_v2 filters;

private:
    void drop_stale_sources();
    bool request_pending();
    void drop_request();
    void send_soft_trigger();
    void route_infrared(ProcessState& state, int source, int output, uint32_t component, bool paired_mode);

    std::mutex trigger_mutex_;
    std::deque<int32_t> soft_trigger_requests_;  // at most one entry
};
