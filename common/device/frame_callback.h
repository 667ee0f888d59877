// The frame callback that the device start registers with the capture
// wrapper, and the four stream parse functions it (and the record-file
// player) hands each image to.
#pragma once

#include <QXApi.h>

#include "CallbackData.h"
#include "QXImageCache.h"

// Runs on the fetch thread once per fetched frame; user is the device's
// CallbackData. Appends the frame to a running record file, parses every
// image, takes an image-sequence shot, and gives the frame buffer back.
void frameCallback(QX_FRAME_DATA* frame, void* user);

// Copy one image into the device's cache of its stream, filter it and push
// it into the stream's source queue; `out` receives what was queued and
// stays as it was when nothing was.
void DepthImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out);
void ColorImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out);
void IRLeftImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out);
void IRRightImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out);
