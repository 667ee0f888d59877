/*
 * Queues deep copies of frames and passes them to the sink on one background thread. One mutex and
 * one condition variable serve the pushers waiting for room, the thread waiting for work and the
 * callers of drain, which is why changes wake all of them. Finished frames go to a spare list that
 * lends its buffers to later pushes.
 */
#include "record_writer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "liborvantis.h"

namespace orvantis {

// A capacity of 0 becomes 1; otherwise push would wait for room that never comes.
record_writer::record_writer(sink write, size_t capacity)
    : m_write(std::move(write)), m_capacity(std::max<size_t>(capacity, 1)) {}

record_writer::~record_writer() { stop(); }

void record_writer::push(const QX_FRAME_DATA& frame) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_quit || m_waiting.size() < m_capacity; });
    if (m_quit) return;
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });

    owned_frame owned;
    if (!m_spare.empty()) {
        owned = std::move(m_spare.back());
        m_spare.pop_back();
    }
    lock.unlock();
    // The copy is made outside the lock, so the writer goes on meanwhile.
    owned.frame = frame;
    owned.images.resize(QX_FRAME_MAX_IMAGES);
    const int count = std::clamp<int>(frame.validCount, 0, QX_FRAME_MAX_IMAGES);
    for (int i = 0; i < count; ++i) {
        QX_IMAGE_DATA& image = owned.frame.image[i];
        if (image.size <= 0 || image.buffer == nullptr) continue;  // the append reports it
        owned.images[i].assign(image.buffer, image.buffer + image.size);
        // The pointer survives the later moves of the owned frame, because moving the vectors
        // leaves their heap blocks in place.
        image.buffer = owned.images[i].data();
    }
    lock.lock();
    // A stop during the copy may have ended the thread already, and a frame queued now would never
    // be written.
    if (m_quit) return;
    m_waiting.push_back(std::move(owned));
    ++m_pushed;
    m_changed.notify_all();
}

void record_writer::drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t target = m_pushed;
    m_changed.wait(lock, [&] { return m_done >= target; });
}

void record_writer::discard() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Dropped frames count as done, or a waiting drain might never reach its target.
    m_done += m_waiting.size();
    while (!m_waiting.empty()) {
        m_spare.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
    }
    m_changed.notify_all();
}

void record_writer::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        // The handle is taken under the lock but joined outside it, since the thread needs the
        // mutex to finish. A second stop finds nothing to join.
        thread = std::move(m_thread);
        m_changed.notify_all();
    }
    if (thread.joinable()) thread.join();
}

void record_writer::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_waiting.empty(); });
        if (m_waiting.empty()) return;  // quit, and everything written
        owned_frame owned = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_changed.notify_all();  // room for a waiting hand-over
        lock.unlock();
        try {
            m_write(owned.frame);
        } catch (const std::exception& error) {
            LOG_ERROR("record writer: " << error.what());
        }
        lock.lock();
        ++m_done;
        m_spare.push_back(std::move(owned));
        m_changed.notify_all();
    }
}

}  // namespace orvantis
