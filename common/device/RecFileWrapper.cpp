// The record-file player's registration, unregistration and the controls
// the UI thread calls.
#include "RecFileWrapper.h"

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <system_error>

#include "CallbackData.h"
#include "liborvantis.h"
#include "rec_file_player_timing.h"

using liborvantis::format;

namespace {

// The depth colour scheme a "V" technology model selects (Turbo).
constexpr int kTurboScheme = 2;

}  // namespace

std::mutex RecFileWrapper::times_mutex;

RecFileWrapper::RecFileWrapper() { filters.release_data(); }

// The join has to come before the members are destroyed, because both threads were given this
// object as their argument.
RecFileWrapper::~RecFileWrapper() { stop_threads(); }

// The order matters: the old threads end, the state is reset, the file is checked and the clock
// filled, and only then do the new threads start, so they find every field already set.
int RecFileWrapper::QXRegisterPlayback(QX_FRAME_PLAYBACK callback, void* user, const std::string& path,
                                       CallbackData* data) {
    // Registered once per device; a second registration ends the first.
    stop_threads();
    // Closed only after the join, since the old reader thread may still be reading through reader_
    // until then.
    reader_.close();

    callback_ = callback;
    user_ = user;
    data_ = data;
    {
        // Uses the lock that set_pause_state and stop_threads also take. quit has to be cleared
        // before the threads are created, as they end when they find it set.
        std::lock_guard lock(pause_mutex_);
        quit = false;
        paused = false;
        status = kStatusNeverSet;
    }
    _repeat = true;
    speed = 1.0f;
    path_ = path;
    LOG_DEBUG(format("framePlayback in, file_path: %s", path.c_str()));

    // This overload reports a missing or unreadable file through error instead of throwing.
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(path, error);
    if (error) {
        LOG_ERROR("get file length failed!\n");
        // quit was cleared above and no thread will start now, so it goes back to its idle value.
        quit = true;
        return kNoImageData;
    }
    LOG_DEBUG(format("file %s length is %lu bytes.\n", path.c_str(), static_cast<unsigned long>(length)));
    // A file of exactly kImageRecordsOffset bytes has no room for a record and is refused. The
    // tests run left to right, so the file is opened only when the length and data have passed,
    // and data can be dereferenced below.
    if (length <= orvantis::record::kImageRecordsOffset || data == nullptr || !reader_.open(path)) {
        quit = true;
        return kNoImageData;
    }

    // The frames are counted once, here: every pass, the pacing and the
    // position use the same count.
    streams_ = data->stream_count;
    const orvantis::record_scan scan = orvantis::scan_record_headers(path);
    const orvantis::playback_timing timing = orvantis::playback_timing_for(data->duration_ms, streams_, scan.records);
    LOG_DEBUG(format("pData->stream_size: %d", streams_));
    LOG_DEBUG(format("playback: %" PRIu64 " records, %u frames, %" PRIu64 " ns%s", scan.records, timing.frame_count,
                     timing.duration_ns, timing.duration_known ? "" : " (duration unknown)"));
    {
        // QXGetCurrent reads these fields together under the same lock, so it cannot combine a new
        // duration with an old frame count.
        std::lock_guard lock(times_mutex);
        frame_count = timing.frame_count;
        frames_played = 0;
        position_offset = 0;
        duration = timing.duration_ns;
    }
    // Relies on a frame count of at least 1. Integer division drops the remainder: 1,000,000,000
    // ns over 30 frames gives 33,333,333 ns.
    frame_period_ns_ = static_cast<int64_t>(timing.duration_ns / timing.frame_count);

    const int reader_status = reader_thread_.create(playbackWorkerThread, this);
    // The flag records whether this thread really started, so that stop_threads destroys only
    // threads that exist.
    reader_running_ = reader_status == 0;
    if (!reader_running_) LOG_ERROR("Playback reader thread not started, error " << reader_status);
    const int process_status = process_thread_.create(prePlayBackProcessThread, this);
    process_running_ = process_status == 0;
    if (!process_running_) LOG_ERROR("Playback processing thread not started, error " << process_status);
    return 0;
}

// The threads go first because they use both the open file and the pipeline data released here.
void RecFileWrapper::QXUnregisterPlayback() {
    LOG_DEBUG("============== QXUnregisterPlayback");
    stop_threads();
    reader_.close();
    filters.release_data();
}

void RecFileWrapper::stop_threads() {
    {
        // Setting quit under the lock means a reader that checks it under the same lock before
        // waiting cannot miss the wake-up that follows.
        std::lock_guard lock(pause_mutex_);
        quit = true;
    }
    pause_wake_.notify_all();
    if (reader_running_) {
        reader_thread_.destroy();
        // Cleared after the join, so a repeated call, such as the destructor's after an
        // unregistration, skips this thread.
        reader_running_ = false;
    }
    if (process_running_) {
        process_thread_.destroy();
        process_running_ = false;
    }
}

void RecFileWrapper::set_depth_scale(float scale) { depth_scale = scale; }

void RecFileWrapper::do_rgb_stream_undistort(bool on) { filters.color_undistort = on; }

void RecFileWrapper::do_ir_stream_undistort(bool on) { filters.ir_undistort = on; }

bool RecFileWrapper::check_create_new_calib_data(int flag, int depth_width, int depth_height, int color_width,
                                                 int color_height) {
    if (flag != 0) {
        filters.orvantis_image_create_new_depth_calib(depth_width, depth_height);
        filters.orvantis_image_create_new_color_calib(color_width, color_height);
    } else {
        filters.orvantis_image_create_default_color_remapper(color_width, color_height);
    }
    return flag != 0;
}

void RecFileWrapper::updateTechModel(const std::string& model) {
    tech_model = model;
    // A model that is empty or starts with another letter leaves color_scheme as it was.
    if (!model.empty() && (model[0] == 'V' || model[0] == 'v')) color_scheme = kTurboScheme;
}

void RecFileWrapper::set_pause_state(bool pause, int new_status) {
    {
        // Both values change under one lock, so a waiter holding it sees a matching pair. The
        // notification comes after the release, so the woken thread need not wait for this one to
        // let go.
        std::lock_guard lock(pause_mutex_);
        status = new_status;
        paused = pause;
    }
    pause_wake_.notify_all();
}

void RecFileWrapper::QXPaused() { set_pause_state(true, kStatusPaused); }

void RecFileWrapper::QXResume() { set_pause_state(false, kStatusPlaying); }

int RecFileWrapper::QXStatus() const { return status; }

void RecFileWrapper::QXStatus(int new_status) { set_pause_state(new_status != kStatusPlaying, new_status); }

void RecFileWrapper::QXSetRepeat(bool on) { _repeat = on; }

void RecFileWrapper::QXSetSpeed(float factor) { speed = factor; }

uint64_t RecFileWrapper::QXGetDuration() const { return duration; }

uint64_t RecFileWrapper::QXGetCurrent() const {
    std::lock_guard lock(times_mutex);
    const uint64_t length = duration;
    if (frame_count == 0) return 0;
    // With a duration of 1,000,000,000 ns, 30 frames, 15 played and an offset of 10,000,000, this
    // gives 33,333,333 * 15 + 10,000,000 = 509,999,995. Dividing first keeps the product small but
    // loses the remainder; the cap below covers an offset that runs past the end.
    const uint64_t position = length / frame_count * frames_played + position_offset;
    return std::min(position, length);
}

// The other mode goes off before this one comes on, so no reader ever finds
// both on.
void RecFileWrapper::enable_RGBD_Registration(bool on) {
    if (on) color3d = false;
    rgbd_registration = on;
}

void RecFileWrapper::enable_Color3D(bool on) {
    if (on) rgbd_registration = false;
    color3d = on;
}
