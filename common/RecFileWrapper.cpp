/*
 * Holds the switches and clock of a record-file player and hands undistortion and calibration
 * settings on to `filters`. The playback switches are atomics that another thread can read without
 * a lock, while the frame counters are plain integers read under `times_mutex`. Each status change
 * also sets `paused`, and the position is worked out on request from the duration and the
 * counters.
 */
#include "RecFileWrapper.h"

#include <algorithm>

std::mutex RecFileWrapper::times_mutex;

RecFileWrapper::RecFileWrapper() { filters.release_data(); }

// No player thread runs yet: nothing to join before the pipeline's data goes.
RecFileWrapper::~RecFileWrapper() = default;

void RecFileWrapper::QXUnregisterPlayback() { filters.release_data(); }

void RecFileWrapper::set_depth_scale(float scale) { depth_scale = scale; }

void RecFileWrapper::do_rgb_stream_undistort(bool on) { filters.color_undistort = on; }

void RecFileWrapper::do_ir_stream_undistort(bool on) { filters.ir_undistort = on; }

void RecFileWrapper::check_create_new_calib_data(int flag, int depth_width, int depth_height, int color_width,
                                                 int color_height) {
    if (flag != 0) {
        filters.orvantis_image_create_new_depth_calib(depth_width, depth_height);
        filters.orvantis_image_create_new_color_calib(color_width, color_height);
    } else {
        filters.orvantis_image_create_default_color_remapper(color_width, color_height);
    }
}

void RecFileWrapper::QXPaused() {
    paused = true;
    status = kStatusPaused;
}

void RecFileWrapper::QXResume() {
    paused = false;
    status = kStatusPlaying;
}

int RecFileWrapper::QXStatus() const { return status; }

void RecFileWrapper::QXStatus(int new_status) {
    status = new_status;
    paused = new_status != kStatusPlaying;
}

void RecFileWrapper::QXSetRepeat(bool on) { _repeat = on; }

void RecFileWrapper::QXSetSpeed(float factor) { speed = factor; }

uint64_t RecFileWrapper::QXGetDuration() const { return duration; }

uint64_t RecFileWrapper::QXGetCurrent() const {
    std::lock_guard lock(times_mutex);
    const uint64_t length = duration;
    // Guards the division below.
    if (frame_count == 0) return 0;
    // Dividing first keeps the product within the duration while frames_played is at most
    // frame_count. The division truncates: 1,000,000,000 ns over 30 frames gives 33,333,333 per
    // frame, so 15 frames and an offset of 10,000,000 give 509,999,995.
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
