#include "RecFileWrapper.h"

RecFileWrapper::RecFileWrapper() {
    filters.release_data();
}

// No player thread runs yet: nothing to join before the pipeline's data goes.
RecFileWrapper::~RecFileWrapper() = default;

void RecFileWrapper::QXUnregisterPlayback() {
    filters.release_data();
}

void RecFileWrapper::set_depth_scale(float scale) {
    depth_scale = scale;
}

void RecFileWrapper::do_rgb_stream_undistort(bool on) {
    filters.color_undistort = on;
}

void RecFileWrapper::do_ir_stream_undistort(bool on) {
    filters.ir_undistort = on;
}

void RecFileWrapper::check_create_new_calib_data(int flag, int depth_width, int depth_height, int color_width,
                                                 int color_height) {
    if (flag != 0) {
        filters.orvantis_image_create_new_depth_calib(depth_width, depth_height);
        filters.orvantis_image_create_new_color_calib(color_width, color_height);
    } else {
        filters.orvantis_image_create_default_color_remapper(color_width, color_height);
    }
}
