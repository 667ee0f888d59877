// The device's forwards to its record-file player, called on the UI thread
// by the pause key, the top bar and the playback panel.
#include "qx_device.h"

void OrvantisDevice::paused_playback() { rec_file_wrapper.QXPaused(); }

void OrvantisDevice::resume_playback() { rec_file_wrapper.QXResume(); }

int OrvantisDevice::get_playback_status() const { return rec_file_wrapper.QXStatus(); }

void OrvantisDevice::set_playback_status(int status) { rec_file_wrapper.QXStatus(status); }
