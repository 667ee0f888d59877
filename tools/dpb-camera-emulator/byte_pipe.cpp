/*
 * Implements the two in-memory byte streams behind PipePair: a push appends under the mutex and
 * wakes waiting readers, and a pop waits for data or closing and then copies out from head_.
 * Closing only sets a flag, so bytes already queued are still delivered before a pop reports -1.
 */
#include "byte_pipe.h"

#include <algorithm>
#include <chrono>

namespace dpbemu {

bool ByteQueue::push(const uint8_t* data, size_t len) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        // Erases the consumed prefix only once it is about half the vector, so small reads don't
        // shift the unread bytes each time.
        if (head_ > 0 && head_ >= bytes_.size() / 2) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        bytes_.insert(bytes_.end(), data, data + len);
    }
    ready_.notify_all();
    return true;
}

int ByteQueue::pop(uint8_t* buffer, size_t len, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return head_ < bytes_.size() || closed_; };
    if (timeoutMs < 0) {
        ready_.wait(lock, ready);
    } else if (!ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return 0;
    }
    const size_t available = bytes_.size() - head_;
    if (available == 0) return closed_ ? -1 : 0;
    // The 1 GiB cap keeps the count within the int that is returned.
    const size_t n = std::min({len, available, static_cast<size_t>(1) << 30});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(head_), n, buffer);
    head_ += n;
    if (head_ == bytes_.size()) {
        bytes_.clear();
        head_ = 0;
    }
    return static_cast<int>(n);
}

void ByteQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

bool ByteQueue::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

size_t ByteQueue::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size() - head_;
}

PipePair::PipePair() : device_(toDevice_, toHost_), host_(toHost_, toDevice_) {}

}  // namespace dpbemu
