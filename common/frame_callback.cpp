// Placeholder bodies; replaced by the real implementation.
#include "frame_callback.h"
#include "qx_device.h"

void frameCallback(QX_FRAME_DATA*, void*) {}

void OrvantisDevice::start_post_thread() {}

void OrvantisDevice::request_post_exit() {}

void OrvantisDevice::try_images_post_processing_exit() {}

