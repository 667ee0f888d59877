// The device's forwards to its record-file player, called on the UI thread
// by the pause key, the top bar and the playback panel.
#include "qx_device.h"

void OrvantisDevice::paused_playback() { rec_file_wrapper.QXPaused(); }

void OrvantisDevice::resume_playback() { rec_file_wrapper.QXResume(); }

int OrvantisDevice::get_playback_status() const { return rec_file_wrapper.QXStatus(); }

void OrvantisDevice::set_playback_status(int status) { rec_file_wrapper.QXStatus(status); }

void OrvantisDevice::repeat_playback(bool on) { rec_file_wrapper.QXSetRepeat(on); }

void OrvantisDevice::set_playback_speed(float factor) { rec_file_wrapper.QXSetSpeed(factor); }

uint64_t OrvantisDevice::get_playback_duration() const { return rec_file_wrapper.QXGetDuration(); }

uint64_t OrvantisDevice::get_playback_position() const { return rec_file_wrapper.QXGetCurrent(); }
