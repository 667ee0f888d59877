// The record-file player's two threads: the reader, which hands every image
// record to the image callback on absolute deadlines, and the processing
// thread, which repeats the processing pass.
//
// Pacing: image i of a pass is due at the pass's start + i x period /
// (records per frame x speed). A pause, a resume and a speed change move the
// anchor, never the images already due, so the work done per image never
// adds up to a slower playback. Waits are cut into slices of at most
// kSleepSlice that look at quit and pause before each slice.
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "CallbackData.h"
#include "RecFileWrapper.h"
#include "liborvantis.h"
#include "rec_file_player_process.h"

using liborvantis::format;
namespace rec = orvantis::record;

namespace {

// The furthest a due time lies from its anchor, in nanoseconds: about 290
// years, well inside the clock's range.
constexpr double kMaxDueOffsetNs = 9.0e18;

// The slot of a component's read buffer; -1 for another component.
int buffer_slot(int32_t component) {
    switch (component) {
    case rec::kComponentDepth:
        return 0;
    case rec::kComponentColor:
        return 1;
    case rec::kComponentLeftIr:
        return 2;
    case rec::kComponentRightIr:
        return 3;
    default:
        return -1;
    }
}

// A speed that is not a positive number plays at 1.
float usable_speed(float speed) { return std::isfinite(speed) && speed > 0.0f ? speed : 1.0f; }

}  // namespace

void* RecFileWrapper::playbackWorkerThread(void* arg) {
    static_cast<RecFileWrapper*>(arg)->run_reader();
    return nullptr;
}

void* RecFileWrapper::prePlayBackProcessThread(void* arg) {
    static_cast<RecFileWrapper*>(arg)->run_processing();
    return nullptr;
}

int64_t RecFileWrapper::due_offset_ns(uint64_t index) const {
    const double images = static_cast<double>(index) - static_cast<double>(anchor_index_);
    const double per_image = static_cast<double>(frame_period_ns_) / (static_cast<double>(streams_) * anchor_speed_);
    // A damaged head can claim a duration no clock reaches: the offset
    // saturates instead of overflowing.
    const double offset = std::clamp(images * per_image, -kMaxDueOffsetNs, kMaxDueOffsetNs);
    return std::llround(offset);
}

RecFileWrapper::time_point RecFileWrapper::due_time(uint64_t index) const {
    const int64_t offset = due_offset_ns(index);
    const int64_t headroom = (time_point::max() - anchor_time_).count();
    return anchor_time_ + std::chrono::nanoseconds(std::min(offset, headroom));
}

void RecFileWrapper::rebase(uint64_t index, time_point at) {
    anchor_index_ = index;
    anchor_time_ = at;
    anchor_speed_ = usable_speed(speed);
}

bool RecFileWrapper::wait_until_due(uint64_t index) {
    for (;;) {
        if (quit) return false;
        const float now_speed = usable_speed(speed);
        if (now_speed != anchor_speed_ && index > 0) {
            // The image before keeps its due time; the rest follow at the
            // new speed.
            const time_point previous = due_time(index - 1);
            rebase(index - 1, previous);
        }
        const time_point due = due_time(index);
        const time_point before = clock->now();
        if (before >= due) return true;
        if (paused) {
            wait_left_ = due - before;
            return false;
        }
        const auto slice = std::min<std::chrono::nanoseconds>(due - before, kSleepSlice);
        clock->sleep_for(slice);
        const auto slept = std::max<std::chrono::nanoseconds>(clock->now() - before, std::chrono::nanoseconds(0));
        const double grown = static_cast<double>(slept.count()) * anchor_speed_;
        std::lock_guard lock(times_mutex);
        const double offset = std::min(static_cast<double>(position_offset) + grown, static_cast<double>(UINT32_MAX));
        position_offset = static_cast<uint32_t>(offset);
    }
}

void RecFileWrapper::count_frame() {
    if (images_read_ % static_cast<uint64_t>(streams_) != 0) return;
    std::lock_guard lock(times_mutex);
    ++frames_played;
    position_offset = 0;
}

void RecFileWrapper::end_pass(bool delivered) {
    LOG_DEBUG(format("framePlayback feof, pWrapper->_repeat: %d", _repeat ? 1 : 0));
    if (reader_.fault() != rec::RecordFault::none) {
        LOG_DEBUG("playback: record " << reader_.index() << " at offset " << reader_.offset()
                                      << " is damaged, the pass ends there");
    }
    reader_.rewind();
    {
        std::lock_guard lock(times_mutex);
        frames_played = 0;
        position_offset = 0;
    }
    // The next pass starts when this one's last image has had its time.
    const time_point pass_end = due_time(images_read_);
    images_read_ = 0;
    rebase(0, pass_end);
    // A pass that delivered nothing would repeat at once for ever: it pauses
    // like the end of a pass without repeat.
    if (!_repeat || !delivered) set_pause_state(true, kStatusPaused);
}

void RecFileWrapper::run_reader() {
    if (streams_ <= 0) {
        LOG_DEBUG("playback: the file holds no stream, nothing to play");
        LOG_DEBUG("framePlayback exit!\n");
        return;
    }
    LOG_DEBUG(format("recordinfo size: %zd", static_cast<ssize_t>(rec::kRecordInfoBytes)));
    images_read_ = 0;
    wait_left_ = std::chrono::nanoseconds(0);
    rebase(0, clock->now());
    bool delivered = false;  // an image was delivered in this pass
    bool owed = false;       // the last image's wait is not over yet

    while (!quit) {
        try {
            if (paused) {
                std::unique_lock lock(pause_mutex_);
                pause_wake_.wait(lock, [this] { return !paused || quit; });
                lock.unlock();
                if (quit) break;
                rebase(images_read_, clock->now() + wait_left_);
                wait_left_ = std::chrono::nanoseconds(0);
                continue;
            }
            if (owed) {
                if (!wait_until_due(images_read_)) continue;
                owed = false;
                wait_left_ = std::chrono::nanoseconds(0);
                count_frame();
                continue;
            }

            rec::ImageHeader header;
            if (!reader_.next(header, spare_)) {
                end_pass(delivered);
                delivered = false;
                continue;
            }
            const int slot = buffer_slot(header.component);
            if (slot < 0) {  // the reader lets only the four components through
                end_pass(delivered);
                delivered = false;
                continue;
            }
            std::swap(spare_, buffers_[static_cast<size_t>(slot)]);
            std::vector<uint8_t>& bytes = buffers_[static_cast<size_t>(slot)];

            QX_IMAGE_DATA image{};
            image.componentID = static_cast<QX_COMPONENT_ID>(header.component);
            image.size = header.size;
            image.buffer = bytes.data();
            image.width = header.width;
            image.height = header.height;
            image.pixelFormat = header.pixel_format;
            ++images_read_;
            delivered = true;
            owed = true;
            if (callback_ != nullptr) callback_(&image, user_);
        } catch (const std::exception& e) {
            LOG_ERROR("Playback reader step failed: " << e.what());
        }
    }
    LOG_DEBUG("framePlayback exit!\n");
}

void RecFileWrapper::run_processing() {
    if (data_ != nullptr) data_->latency_ms = 0;
    orvantis::playback_pass_state state;
    while (!quit) {
        if (data_ != nullptr) {
            try {
                orvantis::playback_modes modes;
                modes.registration = rgbd_registration;
                modes.color3d = color3d;
                modes.scheme = color_scheme;
                modes.depth_scale = depth_scale;
                orvantis::playback_process_pass(*data_, filters, modes, state);
            } catch (const std::exception& e) {
                LOG_ERROR("Playback processing pass failed, frame dropped: " << e.what());
                state.pending.clear();
            }
        }
        std::this_thread::sleep_for(kProcessPause);
    }
    LOG_DEBUG("prePlayBackProcessThread exit!\n");
}
