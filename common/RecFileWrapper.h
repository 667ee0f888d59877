// The record-file player of a device. Every device holds one; a live device
// never starts it. Playback itself (its reader and processing threads)
// arrives with the player; until then the wrapper only holds the player's
// pipeline and the switches the device hands it.
#pragma once

#include <atomic>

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
    orvantis::post_processing_filters_v2 filters;
};
