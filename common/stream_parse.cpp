// Placeholder bodies; replaced by the real implementation.
#include "frame_callback.h"
#include "qx_device.h"

// The four parsers share one signature; with empty bodies they leave the image data and the cache,
// both passed by reference, unchanged.
void DepthImageParse(CallbackData*, QX_IMAGE_DATA&, QX_IMAGE_CACHE&) {}
void ColorImageParse(CallbackData*, QX_IMAGE_DATA&, QX_IMAGE_CACHE&) {}
void IRLeftImageParse(CallbackData*, QX_IMAGE_DATA&, QX_IMAGE_CACHE&) {}
void IRRightImageParse(CallbackData*, QX_IMAGE_DATA&, QX_IMAGE_CACHE&) {}

void OrvantisDevice::update_time_domain_group(const QX_IMAGE_CACHE& cache) {}

