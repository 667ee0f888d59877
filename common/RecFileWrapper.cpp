// Placeholder bodies; replaced by the real implementation.
#include "RecFileWrapper.h"

RecFileWrapper::RecFileWrapper() {}
RecFileWrapper::~RecFileWrapper() {}
void RecFileWrapper::QXUnregisterPlayback() {}
void RecFileWrapper::set_depth_scale(float) {}
void RecFileWrapper::do_rgb_stream_undistort(bool) {}
void RecFileWrapper::do_ir_stream_undistort(bool) {}
void RecFileWrapper::check_create_new_calib_data(int, int, int, int, int) {}
