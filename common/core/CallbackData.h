// The per-device block the frame callbacks and the parse functions receive:
// the open camera, the device that holds the block, the measured frame rate
// and latency, the device's 13 frame queues and the four parse functions.
#pragma once

#include <QXApi.h>

#include <atomic>
#include <cstdint>

#include "QXImageCache.h"
#include "Queue.h"

class OrvantisDevice;
struct CallbackData;

// Copies one image into a cache, filters it and pushes it into the source
// queue of its stream.
using ImageParseFn = void (*)(CallbackData*, QX_IMAGE_DATA&, QX_IMAGE_CACHE&);

// The slots of a device's frame queues. The parse functions fill the
// sources, the processing thread empties them and fills the outputs, the
// panel's frame pumps empty the outputs.
enum queue_slot : int {
    QUEUE_COLOR_SOURCE = 0,
    QUEUE_DEPTH_SOURCE = 1,
    QUEUE_IR_LEFT_SOURCE = 2,
    QUEUE_IR_RIGHT_SOURCE = 3,
    QUEUE_COLOR_OUTPUT = 4,
    QUEUE_DEPTH_OUTPUT = 5,
    QUEUE_IR_LEFT_OUTPUT = 6,
    QUEUE_IR_RIGHT_OUTPUT = 7,
    QUEUE_COLOR3D_OUTPUT = 8,
    QUEUE_REGISTRATION_OUTPUT_0 = 9,
    QUEUE_REGISTRATION_OUTPUT_1 = 10,
    QUEUE_REGISTRATION_OUTPUT_2 = 11,
    QUEUE_REGISTRATION_OUTPUT_3 = 12,
    QUEUE_SLOT_COUNT = 13,
};

// The capacity of every frame queue of a device.
inline constexpr uint64_t kFrameQueueCapacity = 2;

struct CallbackData {
    // Frames handed to the frame callback since the last device start.
    int32_t frame_count = 0;
    // The open camera of a live device.
    QX_DEV_HANDLE handle = nullptr;
    // The device that holds this block.
    OrvantisDevice* owner = nullptr;
    // Record-file devices: the number of streams the file holds.
    int32_t stream_count = 0;
    // Written by the fetch thread, shown by the UI thread.
    std::atomic<float> fps{0.0f};        // -1 when the trigger mode does not measure it
    std::atomic<int32_t> latency_ms{0};  // trigger to arrival; 0 without a trigger
    // The device's frame queues in slot order.
    Queue<QX_IMAGE_CACHE>* queues[QUEUE_SLOT_COUNT] = {};
    // A null parser: the frame callbacks skip images of that component.
    ImageParseFn parse_depth = nullptr;
    ImageParseFn parse_color = nullptr;
    ImageParseFn parse_ir_left = nullptr;
    ImageParseFn parse_ir_right = nullptr;
    // Record-file devices: stop time minus start time of the recording.
    int64_t duration_ms = 0;
};
