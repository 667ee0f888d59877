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
    void check_create_new_calib_data(int flag, int depth_width, int depth_height, int color_width,
                                     int color_height);

    // Set by the device's stops before they unregister the player.
    std::atomic<bool> stop_request{false};
    std::atomic<float> depth_scale{1.0f};
    orvantis::post_processing_filters_v2 filters;
};
