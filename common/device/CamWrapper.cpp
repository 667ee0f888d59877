// The capture wrapper: the fetch thread's triggers, fetch tries, frame rate,
// latency and lasting-failure count, and the processing thread's routing of
// source frames through the pipeline into the output, Color3D and
// registration queues.
#include "CamWrapper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "CallbackData.h"
#include "QXApiAdapter.h"
#include "liborvantis.h"
#include "qx_device_ids.h"

namespace {

// The pause between two passes of either thread.
constexpr auto kPassPause = std::chrono::milliseconds(1);

// Pipeline modes of orvantis_image_process.
constexpr int kDisplayMode = 0;
constexpr int kRegistrationMode = 1;
// IR frames are shown in the classic scheme at unit depth scale.
constexpr int kIrScheme = 0;
constexpr float kIrDepthScale = 1.0f;
// Colour frames ignore the scheme.
constexpr int kColorScheme = 0;
// The one value a pending software-trigger request holds.
constexpr int32_t kTriggerRequest = 1;

// What one trigger mode does in a pass.
struct FetchRule {
    // Upper limit of fetch calls in one pass; fetch_pass makes at least one.
    int tries;
    bool measures_fps;
    int32_t failure_ms;  // 0: no lasting-failure limit
};

// Latched mode and unknown values take the default: ten tries, no frame rate and no failure
// report. With the default time-out of 50 ms, ten tries can hold a pass for about 500 ms and 200
// tries for about 10 s.
FetchRule fetch_rule(int32_t mode) {
    switch (mode) {
    case CAPTURE_TRIGGER_OFF:
        return {capture::kFewFetchTries, true, capture::kFreeRunFailureMs};
    case CAPTURE_TRIGGER_HARDWARE:
    case CAPTURE_TRIGGER_SOFT_SINGLE:
        return {capture::kManyFetchTries, false, 0};
    case CAPTURE_TRIGGER_SOFT_CONTINUOUS:
        return {capture::kManyFetchTries, true, capture::kSoftTriggerFailureMs};
    default:
        return {capture::kFewFetchTries, false, 0};
    }
}

bool has_component(const QX_IMAGE_CACHE& cache, uint32_t component) {
    return static_cast<uint32_t>(cache.componentID) == component;
}

// Both sides go through modeFormat, so any format it maps to the same value as XYZ48 counts as
// XYZ48 too.
bool is_xyz48(int32_t pixel_format) {
    using orvantis::dev::modeFormat;
    return modeFormat(static_cast<uint32_t>(pixel_format)) == modeFormat(static_cast<uint32_t>(QX_PIXEL_FORMAT_XYZ48));
}

// Pops the oldest frame of a slot into `work` when the slot holds one; never
// waits, so unregistering never hangs on a queue someone else emptied.
bool take(CallbackData& data, int slot, QX_IMAGE_CACHE& work) {
    // A slot without a queue reads as empty, so callers need no null test of their own.
    Queue<QX_IMAGE_CACHE>* queue = data.queues[slot];
    return queue != nullptr && queue->try_pop(work);
}

void put(CallbackData& data, int slot, const QX_IMAGE_CACHE& cache) {
    // A frame for a slot without a queue is dropped silently.
    if (Queue<QX_IMAGE_CACHE>* queue = data.queues[slot]) queue->push(cache);
}

// Passes the first result on and hands the results' storage back to the
// pipeline.
void put_first(CallbackData& data, int slot, std::vector<QX_IMAGE_CACHE>&& results,
               orvantis::post_processing_filters_v2& pipeline) {
    // The push has to come before the recycle, which takes back the storage of the result being
    // pushed. Results after the first are recycled without being queued.
    if (!results.empty()) put(data, slot, results.front());
    pipeline.recycle(results);
}

}  // namespace

int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The frame that opens a window is not counted, so the counter holds intervals rather than frames.
// A first frame at 1000 ms followed by 60 more, the last at 3000 ms, gives 60 * 1000 / 2000 = 30
// frames per second.
float fps_step(FpsWindow& window, int64_t now_ms) {
    if (window.start_ms == 0) {
        window.start_ms = now_ms;
        return capture::kFpsNotMeasured;
    }
    ++window.counter;
    const int32_t elapsed = static_cast<int32_t>(now_ms - window.start_ms);
    if (elapsed < capture::kFpsWindowMs) return capture::kFpsNotMeasured;
    const float fps = static_cast<float>(window.counter) * 1000.0f / static_cast<float>(elapsed);
    // The closing frame does not open the next window; the frame after it does.
    window = FpsWindow{};
    return fps > 0.0f ? fps : capture::kFpsNotMeasured;
}

CamWrapper::CamWrapper() { filters.release_data(); }

CamWrapper::~CamWrapper() {
    // Both threads work on this object through a raw pointer, so they must be joined before its
    // members go away.
    if (fetch_thread_started || process_thread_started) {
        LOG_ERROR("Capture wrapper destroyed while registered; unregistering it");
        QXUnregisterCallback();
    }
}

int CamWrapper::QXRegisterCallback(QX_DEV_HANDLE device, FrameCallback frame_callback, void* user_data) {
    // Running threads read handle, callback and user without a lock, so they are ended before the
    // three are replaced.
    if (fetch_thread_started || process_thread_started) {
        LOG_WARNING("Capture wrapper registered twice; ending the running threads first");
        QXUnregisterCallback();
    }
    handle = device;
    callback = frame_callback;
    user = user_data;
    drop_stale_sources();
    // The fetch thread starts idle: its passes return at once until fetch_enabled is set from
    // outside.
    fetch_enabled.store(false);
    // Must be cleared before the threads start, since a set flag would end both loops before their
    // first pass.
    exit_flag.store(false);
    const int fetch_status = fetch_thread.create(callbackWorkerThread, this);
    // The started flags, not the return value, tell which threads run; QXUnregisterCallback joins
    // just those marked here.
    fetch_thread_started = fetch_status == 0;
    if (!fetch_thread_started) LOG_ERROR("Capture fetch thread not started, error " << fetch_status);
    const int process_status = process_thread.create(preCallBackProcessThread, this);
    process_thread_started = process_status == 0;
    if (!process_thread_started) LOG_ERROR("Capture processing thread not started, error " << process_status);
    return 0;
}

// Frames parsed for an earlier registration wait for calibrations and tables
// that its unregistration released. The new fetch thread builds them again
// before it queues a frame, so the new processing thread must not meet an
// old frame while they are being built.
void CamWrapper::drop_stale_sources() {
    auto* data = static_cast<CallbackData*>(user);
    if (data == nullptr) return;
    for (int slot : {QUEUE_COLOR_SOURCE, QUEUE_DEPTH_SOURCE, QUEUE_IR_LEFT_SOURCE, QUEUE_IR_RIGHT_SOURCE}) {
        if (Queue<QX_IMAGE_CACHE>* queue = data->queues[slot]) queue->clear();
    }
}

void CamWrapper::QXUnregisterCallback() {
    // Set before the joins, because both loops, the fetch retries and the busy-trigger loop end on
    // it. A fetch call already running still has to return first.
    exit_flag.store(true);
    if (fetch_thread_started) {
        fetch_thread.destroy();
        fetch_thread_started = false;
    }
    if (process_thread_started) {
        process_thread.destroy();
        process_thread_started = false;
    }
    // Both threads use the pipeline, so its data is released after they have been joined.
    filters.release_data();
}

void CamWrapper::updateTechModel(const std::string& model) {
    tech_model = model;
    // Looks at the first letter alone. Other models leave render_mode as it was, so a scheme
    // chosen for an earlier "V" model stays.
    if (!model.empty() && (model[0] == 'V' || model[0] == 'v')) render_mode.store(capture::kTurboScheme);
}

void CamWrapper::set_trigger_mode(int32_t mode) {
    // Negative modes become 0. Values above 4 are stored as they are and take the default
    // branches: fetching without a trigger and without a frame rate.
    trigger_mode.store(std::max(mode, static_cast<int32_t>(CAPTURE_TRIGGER_OFF)));
}

void CamWrapper::set_timeout(int32_t ms) { timeout_ms.store(ms); }

void CamWrapper::set_depth_scale(float scale) { depth_scale.store(scale); }

void CamWrapper::do_rgb_stream_undistort(bool on) { filters.color_undistort.store(on); }

void CamWrapper::do_ir_stream_undistort(bool on) { filters.ir_undistort.store(on); }

// The other mode goes off before this one comes on, so no reader ever finds
// both on.
void CamWrapper::enable_RGBD_Registration(bool on) {
    // Switching a mode on clears the other, but switching it off does not bring the other back.
    if (on) color3d.store(false);
    rgbd_registration.store(on);
}

void CamWrapper::enable_Color3D(bool on) {
    if (on) rgbd_registration.store(false);
    color3d.store(on);
}

bool CamWrapper::steam_is_need_new_calib() const { return need_new_calib.load(); }

// The test and the push share one lock, so two callers cannot both queue a request. False means an
// earlier request is still pending. In single mode a pass removes it after its fetch tries; in
// latched mode it stays until begin_fetching clears the queue.
bool CamWrapper::one_soft_trigger_signal() {
    std::lock_guard<std::mutex> lock(trigger_mutex_);
    if (!soft_trigger_requests_.empty()) return false;
    soft_trigger_requests_.push_back(kTriggerRequest);
    return true;
}

bool CamWrapper::request_pending() {
    std::lock_guard<std::mutex> lock(trigger_mutex_);
    return !soft_trigger_requests_.empty();
}

void CamWrapper::drop_request() {
    std::lock_guard<std::mutex> lock(trigger_mutex_);
    // The mode can change between the request test and the drop, so the queue may be empty here,
    // and pop_front on an empty deque is undefined.
    if (!soft_trigger_requests_.empty()) soft_trigger_requests_.pop_front();
}

// A busy camera is asked again at once; any other answer ends the sending.
// An unregistration ends it too, so a camera that stays busy cannot hold the
// fetch thread.
void CamWrapper::send_soft_trigger() {
    // The trigger goes out at least once even when exit_flag is already set, since the flag is
    // read after the send.
    while (QXAdapterSendSoftTrigger(handle) == QX_ERR_BUSY && !exit_flag.load()) {
    }
}

// Decides whether this pass fetches at all. Off and hardware modes fetch without sending or
// stamping a trigger time, which later makes their latency 0. Single and latched modes skip the
// pass while no request is pending; the request is looked at here, not removed.
bool CamWrapper::frame_fetch_enable() {
    switch (trigger_mode.load()) {
    case CAPTURE_TRIGGER_SOFT_CONTINUOUS:
        LOG_DEBUG("trigger mode 2, send soft trigger\n");
        send_soft_trigger();
        break;
    case CAPTURE_TRIGGER_SOFT_SINGLE:
    case CAPTURE_TRIGGER_SOFT_LATCHED:
        if (!request_pending()) return false;
        send_soft_trigger();
        break;
    default:
        return true;
    }
    // Stamped once sending has ended, so time spent on a busy camera is not part of the latency. A
    // send that failed for another reason is stamped too, and the pass still fetches.
    trigger_time_ms = now_ms();
    return true;
}

// Collects the image sizes of one frame and has the pipeline build its calibrations or remappers
// from them. The flag is cleared at the start and set at the end, so readers do not see it as true
// while the tables are being built.
bool CamWrapper::check_create_new_calib_data(QX_FRAME_DATA* frame) {
    need_new_calib.store(false);
    // The clamp keeps the loop inside the image array; a negative count is handled as an empty
    // frame.
    const int count = frame == nullptr ? 0 : std::clamp(frame->validCount, 0, QX_FRAME_MAX_IMAGES);
    if (count == 0) {
        filters.orvantis_image_create_default_color_remapper(0, 0);
        filters.orvantis_image_create_leftIR_remapper(0, 0);
        filters.orvantis_image_create_rightIR_remapper(0, 0);
        return false;
    }
    int depth_w = 0, depth_h = 0, color_w = 0, color_h = 0;
    int left_w = 0, left_h = 0, right_w = 0, right_h = 0;
    bool new_calib = false;
    // When a component occurs twice, the last image wins. A component that is missing keeps the
    // size 0 x 0, which is passed on as such.
    for (int i = 0; i < count; ++i) {
        const QX_IMAGE_DATA& image = frame->image[i];
        switch (image.componentID) {
        case QX_COMPONENT_COLOR:
            color_w = image.width;
            color_h = image.height;
            break;
        case QX_COMPONENT_LEFT_IR:
            left_w = image.width;
            left_h = image.height;
            break;
        case QX_COMPONENT_RIGHT_IR:
            right_w = image.width;
            right_h = image.height;
            break;
        case QX_COMPONENT_DEPTH:
            // Depth in another format leaves new_calib false, so the frame gets the default colour
            // remapper instead of new depth and colour calibrations.
            if (is_xyz48(image.pixelFormat)) {
                depth_w = image.width;
                depth_h = image.height;
                new_calib = true;
            }
            break;
        default:
            break;
        }
    }
    if (new_calib) {
        filters.orvantis_image_create_new_depth_calib(depth_w, depth_h);
        filters.orvantis_image_create_new_color_calib(color_w, color_h);
    } else {
        filters.orvantis_image_create_default_color_remapper(color_w, color_h);
    }
    filters.orvantis_image_create_leftIR_remapper(left_w, left_h);
    filters.orvantis_image_create_rightIR_remapper(right_w, right_h);
    need_new_calib.store(new_calib);
    return new_calib;
}

// Covers modes 1 to 3; latched mode 4 gives false although it sends triggers.
bool CamWrapper::is_trigger_mode() const {
    const int32_t mode = trigger_mode.load();
    return mode >= CAPTURE_TRIGGER_HARDWARE && mode <= CAPTURE_TRIGGER_SOFT_SINGLE;
}

// Stops at the first frame, when the tries run out or when fetching is switched off. It does not
// look at exit_flag, and with 0 tries or fewer it returns false without a call.
bool CamWrapper::try_fetch_frame(QX_FRAME_DATA& frame, int tries) {
    for (int i = 0; i < tries && fetch_enabled.load(); ++i) {
        if (QXAdapterFetchFrame(handle, &frame, timeout_ms.load()) == QX_SUCCESS) {
            arrival_time_ms = now_ms();
            return true;
        }
    }
    return false;
}

// Runs once at the start of the fetch thread, so counts, the latency and requests left from an
// earlier registration do not reach the first pass.
void CamWrapper::begin_fetching() {
    empty_passes = 0;
    fps_window = FpsWindow{};
    if (auto* data = static_cast<CallbackData*>(user)) data->latency_ms.store(0);
    std::lock_guard<std::mutex> lock(trigger_mutex_);
    soft_trigger_requests_.clear();
}

void CamWrapper::fetch_pass(QX_FRAME_DATA& frame) {
    // Cleared first so that the latency below cannot be built from the times of an earlier pass.
    trigger_time_ms = 0;
    arrival_time_ms = 0;
    if (!fetch_enabled.load() || !frame_fetch_enable()) return;

    // One copy of the mode serves the rest of the pass, so the tries, the request drop and the
    // frame-rate rule agree even if the mode is changed meanwhile.
    const int32_t mode = trigger_mode.load();
    const FetchRule rule = fetch_rule(mode);
    QX_STATUS status = QX_SUCCESS;
    for (int tries = 1;; ++tries) {
        status = QXAdapterFetchFrame(handle, &frame, timeout_ms.load());
        if (status == QX_SUCCESS) {
            arrival_time_ms = trigger_time_ms != 0 ? now_ms() : 0;
            break;
        }
        // Tested after each failed call, so an exit or a switch-off waits for one fetch call
        // rather than for all the tries left.
        if (exit_flag.load() || !fetch_enabled.load() || tries >= rule.tries) break;
    }
    // The request is spent whether or not a frame came, so a failed single trigger is not repeated
    // by itself and a new one can be queued.
    if (mode == CAPTURE_TRIGGER_SOFT_SINGLE) drop_request();

    auto* data = static_cast<CallbackData*>(user);
    if (status == QX_SUCCESS) {
        empty_passes = 0;
        if (data != nullptr) {
            if (rule.measures_fps) {
                const float fps = fps_step(fps_window, now_ms());
                // While the window is open fps_step returns a negative value, and the last
                // published rate stays.
                if (fps > 0.0f) data->fps.store(fps);
            } else {
                data->fps.store(capture::kFpsNotMeasured);
            }
            const bool timed = arrival_time_ms != 0 && trigger_time_ms != 0;
            data->latency_ms.store(timed ? static_cast<int32_t>(arrival_time_ms - trigger_time_ms) : 0);
        }
        // Comes before the callback, which passes the frame on: processing needs tables that fit
        // this frame's sizes. The frame object is reused by the next pass, so a callback must not
        // keep the pointer.
        check_create_new_calib_data(&frame);
        if (callback != nullptr) callback(&frame, user);
        return;
    }

    // Switching fetching off during the tries is not counted as a failure.
    if (!fetch_enabled.load() || rule.failure_ms == 0) return;
    ++empty_passes;
    // A time-out of 0 ms or less counts as 1 ms here.
    if (empty_passes > rule.failure_ms / std::max(timeout_ms.load(), 1)) {
        empty_passes = 0;
        // A later good frame resets the pass count but leaves this error in place.
        fetch_error.store(status);
        std::printf("frame fetch error = %d\n", status);
        std::fflush(stdout);
    }
}

void* CamWrapper::callbackWorkerThread(void* arg) {
    auto* self = static_cast<CamWrapper*>(arg);
    self->begin_fetching();
    QX_FRAME_DATA frame{};
    while (!self->exit_flag.load()) {
        // Sleeping before the pass keeps a disabled or untriggered thread from spinning.
        std::this_thread::sleep_for(kPassPause);
        try {
            self->fetch_pass(frame);
        } catch (const std::exception& e) {
            LOG_ERROR("Capture fetch pass failed, frame dropped: " << e.what());
        }
        LOG_DEBUG("fetchframe end");
    }
    LOG_DEBUG("frameCallback exit!\n");
    return nullptr;
}

void CamWrapper::route_infrared(ProcessState& state, int source, int output, uint32_t component, bool paired_mode) {
    auto& data = *static_cast<CallbackData*>(user);
    // The frame is taken before the mode is tested, so in the paired modes the infrared queues are
    // still drained and hold no old frames when normal display returns.
    if (!take(data, source, state.work)) return;
    if (!has_component(state.work, component) || paired_mode) return;
    put_first(data, output, filters.orvantis_image_process(state.work, kIrScheme, kDisplayMode, kIrDepthScale),
              filters);
}

// The modes are read once per pass, so a pass never mixes them and the held
// results are always handed on by the end of the pass that made them.
void CamWrapper::process_pass(ProcessState& state) {
    auto* data = static_cast<CallbackData*>(user);
    if (data == nullptr) return;
    const bool registration = rgbd_registration.load();
    // Registration wins should both modes be set, so at most one paired path runs in a pass.
    const bool colour3d = !registration && color3d.load();
    const int scheme = render_mode.load();
    const float scale = depth_scale.load();
    std::vector<QX_IMAGE_CACHE>& held = state.held;

    route_infrared(state, QUEUE_IR_LEFT_SOURCE, QUEUE_IR_LEFT_OUTPUT, QX_COMPONENT_LEFT_IR, registration || colour3d);
    route_infrared(state, QUEUE_IR_RIGHT_SOURCE, QUEUE_IR_RIGHT_OUTPUT, QX_COMPONENT_RIGHT_IR,
                   registration || colour3d);

    // A frame of another component is consumed and dropped, since the take runs before the
    // component test.
    if (take(*data, QUEUE_COLOR_SOURCE, state.work) && has_component(state.work, QX_COMPONENT_COLOR)) {
        if (registration) {
            if (held.size() != capture::kRegistrationResults) {
                held = filters.orvantis_image_process(state.work, scheme, kRegistrationMode, scale);
            }
        } else if (colour3d) {
            if (held.empty()) held = filters.orvantis_map_color3D(state.work, scheme, scale);
        } else {
            put_first(*data, QUEUE_COLOR_OUTPUT,
                      filters.orvantis_image_process(state.work, kColorScheme, kDisplayMode, scale), filters);
        }
    }

    // With registration results or a Color3D image already held, the depth
    // frame is dropped and the held results are handed on.
    if (take(*data, QUEUE_DEPTH_SOURCE, state.work) && has_component(state.work, QX_COMPONENT_DEPTH)) {
        if (registration) {
            if (held.size() != capture::kRegistrationResults) {
                held = filters.orvantis_image_process(state.work, scheme, kRegistrationMode, scale);
            }
        } else if (colour3d) {
            if (held.empty()) held = filters.orvantis_map_color3D(state.work, scheme, scale);
        } else {
            put_first(*data, QUEUE_DEPTH_OUTPUT,
                      filters.orvantis_image_process(state.work, scheme, kDisplayMode, scale), filters);
        }
    }

    // Result i goes to slot QUEUE_REGISTRATION_OUTPUT_0 + i, so the four slots must stay
    // consecutive and in the pipeline's result order. A smaller set is not handed on, and the next
    // frame's call replaces it.
    if (registration && held.size() >= capture::kRegistrationResults) {
        for (size_t i = 0; i < capture::kRegistrationResults; ++i) {
            put(*data, QUEUE_REGISTRATION_OUTPUT_0 + static_cast<int>(i), held[i]);
        }
        // Part of the pairing as well as of the storage reuse: while held has four entries, the
        // branches above process no new frame.
        filters.recycle(held);
    }
    if (colour3d && !held.empty()) {
        put(*data, QUEUE_COLOR3D_OUTPUT, held.front());
        filters.recycle(held);
    }
}

void* CamWrapper::preCallBackProcessThread(void* arg) {
    auto* self = static_cast<CamWrapper*>(arg);
    LOG_DEBUG("preCallBackProcessThread entry!\n");
    ProcessState state;
    while (!self->exit_flag.load()) {
        try {
            self->process_pass(state);
        } catch (const std::exception& e) {
            LOG_ERROR("Capture processing pass failed, frame dropped: " << e.what());
            // Results left by a failed pass are thrown away, so the next pass cannot hand them on
            // as its own.
            state.held.clear();
        }
        std::this_thread::sleep_for(kPassPause);
    }
    LOG_DEBUG("preCallBackProcessThread exit!\n");
    return nullptr;
}
