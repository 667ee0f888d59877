/*
 * Moves images from a device's source queues through the filter pipeline to its output queues, one
 * pass per call. IR images go straight to their outputs, while colour and depth, taken in that
 * order, share one pending list whenever registration or Color3D is on. The end of the pass then
 * queues the pending results, keeps them for the next pass or gives them back. The state therefore
 * has to live on between calls.
 */
#include "rec_file_player_process.h"

#include <QXApi.h>

namespace orvantis {

namespace {

// Pipeline modes of orvantis_image_process.
constexpr int kDisplayMode = 0;
constexpr int kRegistrationMode = 1;
// IR images are shown in the classic scheme at unit depth scale.
constexpr int kIrScheme = 0;
constexpr float kIrDepthScale = 1.0f;

// False stands for three cases: no queue, nothing waiting, or an image of another component. In
// the last case the image has already been popped and is not put back.
bool take(CallbackData& data, int slot, int32_t component, QX_IMAGE_CACHE& work) {
    Queue<QX_IMAGE_CACHE>* queue = data.queues[slot];
    return queue != nullptr && queue->try_pop(work) && work.componentID == component;
}

void put(CallbackData& data, int slot, const QX_IMAGE_CACHE& image) {
    if (Queue<QX_IMAGE_CACHE>* queue = data.queues[slot]) queue->push(image);
}

// Hands the first result on and the results' storage back to the pipeline.
void put_first(CallbackData& data, int slot, std::vector<QX_IMAGE_CACHE>&& results,
               post_processing_filters_v2& pipeline) {
    if (!results.empty()) put(data, slot, results.front());
    pipeline.recycle(results);
}

void route_paired_stream(CallbackData& data, post_processing_filters_v2& pipeline, const playback_modes& modes,
                         playback_pass_state& state, int source, int output, int32_t component) {
    if (!take(data, source, component, state.work)) return;
    std::vector<QX_IMAGE_CACHE>& pending = state.pending;
    if (modes.registration) {
        // The image is already popped at this point, so with four results pending it is dropped.
        // Any other count is replaced, not added to: a single point image left from Color3D is
        // recycled before the registration call.
        if (pending.size() != kPlaybackRegistrationResults) {
            pipeline.recycle(pending);
            pending = pipeline.orvantis_image_process(state.work, modes.scheme, kRegistrationMode, modes.depth_scale);
        }
    } else if (modes.color3d) {
        if (pending.empty()) pending = pipeline.orvantis_map_color3D(state.work, modes.scheme, modes.depth_scale);
    } else {
        put_first(data, output,
                  pipeline.orvantis_image_process(state.work, modes.scheme, kDisplayMode, modes.depth_scale), pipeline);
    }
}

}  // namespace

void playback_process_pass(CallbackData& data, post_processing_filters_v2& pipeline, const playback_modes& given,
                           playback_pass_state& state) {
    playback_modes modes = given;
    // With at most one switch left on, the closing branches cannot both claim the pending list.
    if (modes.registration) modes.color3d = false;

    if (take(data, QUEUE_IR_LEFT_SOURCE, QX_COMPONENT_LEFT_IR, state.work)) {
        put_first(data, QUEUE_IR_LEFT_OUTPUT,
                  pipeline.orvantis_image_process(state.work, kIrScheme, kDisplayMode, kIrDepthScale), pipeline);
    }
    if (take(data, QUEUE_IR_RIGHT_SOURCE, QX_COMPONENT_RIGHT_IR, state.work)) {
        put_first(data, QUEUE_IR_RIGHT_OUTPUT,
                  pipeline.orvantis_image_process(state.work, kIrScheme, kDisplayMode, kIrDepthScale), pipeline);
    }
    route_paired_stream(data, pipeline, modes, state, QUEUE_COLOR_SOURCE, QUEUE_COLOR_OUTPUT, QX_COMPONENT_COLOR);
    route_paired_stream(data, pipeline, modes, state, QUEUE_DEPTH_SOURCE, QUEUE_DEPTH_OUTPUT, QX_COMPONENT_DEPTH);

    std::vector<QX_IMAGE_CACHE>& pending = state.pending;
    if (modes.registration && pending.size() >= kPlaybackRegistrationResults) {
        for (size_t i = 0; i < kPlaybackRegistrationResults; ++i) {
            // Result i goes to the first registration slot plus i, so the four slot numbers must
            // stay consecutive.
            put(data, QUEUE_REGISTRATION_OUTPUT_0 + static_cast<int>(i), pending[i]);
        }
        pipeline.recycle(pending);
    } else if (modes.color3d && !pending.empty()) {
        put(data, QUEUE_COLOR3D_OUTPUT, pending.front());
        pipeline.recycle(pending);
    } else if (!modes.registration && !modes.color3d) {
        // Results of a mode switched off since they were made are not shown.
        pipeline.recycle(pending);
    }
}

}  // namespace orvantis
