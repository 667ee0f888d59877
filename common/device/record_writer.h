// The frames a recording still has to write, and the thread that writes
// them. The fetch thread hands each frame over (its images copied) and goes
// back to the camera at once while the disk catches up: a stall of the disk
// (page-cache write-back, a busy drive) no longer holds up the capture and
// costs no frames. At most `capacity` frames wait; past that the hand-over
// waits too, as the write itself used to.
#pragma once

#include <QXApi.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvantis {

// About a second of frames at the cameras' 30 frames a second.
constexpr size_t kRecordQueueFrames = 30;

class record_writer {
public:
    using sink = std::function<void(const QX_FRAME_DATA&)>;

    // `write` is called on the writer's thread, one frame at a time, in the
    // order the frames came.
    record_writer(sink write, size_t capacity);
    ~record_writer();
    record_writer(const record_writer&) = delete;
    record_writer& operator=(const record_writer&) = delete;

    // Copies `frame` into the queue (the thread starts with the first);
    // waits while `capacity` frames wait. Dropped once stopped.
    void push(const QX_FRAME_DATA& frame);
    // Returns once every frame pushed before the call has been written.
    void drain();
    // Drops the frames still waiting; one being written is finished first.
    void discard();
    // Writes what waits, then ends the thread and joins it (once).
    void stop();

private:
    struct owned_frame {
        QX_FRAME_DATA frame{};
        std::vector<std::vector<uint8_t>> images;
    };

    void run();

    sink m_write;
    size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<owned_frame> m_waiting;
    std::vector<owned_frame> m_spare;  // written frames whose buffers are used again
    uint64_t m_pushed = 0;             // frames queued so far
    uint64_t m_done = 0;               // frames written or dropped so far
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace orvantis
