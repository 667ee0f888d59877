// One pass of the record-file player's processing thread: the images that
// the parse functions put into a device's source queues go through the
// player's pipeline into the device's output, Color3D and registration
// queues. The thread repeats passes; tests call a pass directly.
#pragma once

#include <cstddef>
#include <vector>

#include "CallbackData.h"
#include "QXImageCache.h"
#include "post_processing_filters_v2.h"

namespace orvantis {

// Results of one registered depth and colour pair.
inline constexpr size_t kPlaybackRegistrationResults = 4;

// The switches a pass works with, read once per pass. Registration wins when
// both are on.
struct playback_modes {
    bool registration = false;
    bool color3d = false;
    int scheme = 0;  // depth colour scheme
    float depth_scale = 1.0f;
};

// Kept across passes: the working image and the registration or Color3D
// results not yet handed on.
struct playback_pass_state {
    QX_IMAGE_CACHE work;
    std::vector<QX_IMAGE_CACHE> pending;
};

// Takes at most one image from each source queue (never waiting): IR images
// are converted into their outputs; colour and depth images into theirs,
// or, with registration on, into four pending results (taken only while
// fewer than four are pending) or, with Color3D on, into one pending point
// image (taken only while none is pending). Four pending results go to the
// registration queues in order, a pending point image to the Color3D queue.
// An image of another component in a source queue is dropped; a missing
// queue holds nothing and takes nothing.
void playback_process_pass(CallbackData& data, post_processing_filters_v2& pipeline, const playback_modes& modes,
                           playback_pass_state& state);

}  // namespace orvantis
