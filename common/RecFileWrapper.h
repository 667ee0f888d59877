// The record-file player of a device. Every device holds one; a live device
// never starts it. Playback itself (its reader and processing threads)
// arrives with the player; until then the wrapper only holds the player's
// pipeline and the switches the device hands it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "post_processing_filters_v2.h"

class RecFileWrapper {
public:
    // Builds the pipeline (pairing queues ready, decompressor) and releases
    // its data.
    RecFileWrapper();
    ~RecFileWrapper();
    RecFileWrapper(const RecFileWrapper&) = delete;
    RecFileWrapper& operator=(const RecFileWrapper&) = delete;

    // Joins the player's threads (none yet), then releases the pipeline's
    // data.
    void QXUnregisterPlayback();
    void set_depth_scale(float scale);
    void do_rgb_stream_undistort(bool on);
    void do_ir_stream_undistort(bool on);
    // flag set: new depth and colour calibrations for the recorded sizes;
    // clear: the default colour remapper only.
    void check_create_new_calib_data(int flag, int depth_width, int depth_height, int color_width, int color_height);

    // ---- playback state: written by the UI thread, read by the player ----
    // Playback status values.
    static constexpr int kStatusNeverSet = 0;
    static constexpr int kStatusPlaying = 1;
    static constexpr int kStatusPaused = 2;

    // Pauses playback (status 2).
    void QXPaused();
    // Resumes playback (status 1).
    void QXResume();
    int QXStatus() const;
    // Sets the status; anything but "playing" pauses, so 0 pauses like 2.
    void QXStatus(int new_status);

    // Repeat at the end of the file (on by default) and the speed factor
    // of the pacing (callers give values above 0).
    void QXSetRepeat(bool on);
    void QXSetSpeed(float factor);
    // The record's length in nanoseconds; 0 until a record is measured.
    uint64_t QXGetDuration() const;
    // The position in nanoseconds: the whole frames played times the frame
    // period plus the time played within the current frame, never past the
    // duration; 0 while no frame count is known.
    uint64_t QXGetCurrent() const;

    // Depth/colour registration and Color3D processing of played frames;
    // switching one on switches the other off.
    void enable_RGBD_Registration(bool on);
    void enable_Color3D(bool on);

    // Set by the device's stops before they unregister the player.
    std::atomic<bool> stop_request{false};
    std::atomic<float> depth_scale{1.0f};
    std::atomic<bool> paused{false};
    std::atomic<int> status{kStatusNeverSet};
    std::atomic<bool> rgbd_registration{false};
    std::atomic<bool> color3d{false};
    std::atomic<bool> _repeat{true};
    std::atomic<float> speed{1.0f};
    std::atomic<uint64_t> duration{0};

    // The player's clock, filled by its reader: whole frames played since
    // the pass began, frames in the file and nanoseconds played within the
    // current frame. Guarded by times_mutex, one lock for every player.
    static std::mutex times_mutex;
    uint32_t frames_played = 0;
    uint32_t frame_count = 1;
    uint32_t position_offset = 0;

    orvantis::post_processing_filters_v2 filters;
};
