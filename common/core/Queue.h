// The bounded frame queue between the viewer's threads. A push never waits:
// a full queue is emptied and takes the new frame, so the newest frame
// always wins and a producer never blocks on a slow consumer. A pop waits
// while the queue is empty and open. quit closes the queue (refusing pushes,
// answering pops with false at once, releasing every waiting pop); ready
// opens it again.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "QXImageCache.h"

template <typename T>
class Queue {
public:
    // An open, empty queue holding at most `capacity` frames (at least one).
    explicit Queue(uint64_t capacity) : capacity_(std::max<uint64_t>(capacity, 1)) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends a copy of `item`; a full queue drops every frame it holds
    // first. False, storing nothing, when the queue is closed.
    bool push(const T& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_flag_.load()) return false;
        if (items_.size() >= capacity_) retireAll();
        if (spares_.empty()) {
            items_.push_back(item);
        } else {
            // Copy into a retired frame's storage: a steady stream of frames
            // of one size allocates nothing.
            items_.push_back(std::move(spares_.back()));
            spares_.pop_back();
            items_.back() = item;
        }
        not_empty_.notify_all();
        return true;
    }

    // Assigns the oldest frame to `item` and removes it, waiting while the
    // queue is empty and open. False, `item` unchanged, when it is closed.
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex_);
        not_empty_.wait(lock, [this] { return quit_flag_.load() || !items_.empty(); });
        if (quit_flag_.load()) return false;
        takeFront(item);
        return true;
    }

    // pop without the wait: false, `item` unchanged, when the queue is empty
    // or closed. For a consumer that must never block (another consumer may
    // take the frame between its length check and its pop).
    bool try_pop(T& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_flag_.load() || items_.empty()) return false;
        takeFront(item);
        return true;
    }

    // The number of queued frames.
    int length() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(items_.size());
    }

    // Drops every queued frame; an open queue stays open, a closed one
    // closed.
    bool clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        retireAll();
        return true;
    }

    // Closes the queue: drops its frames and the storage kept for later
    // pushes, and releases every waiting pop.
    void quit() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
        spares_.clear();
        quit_flag_.store(true);
        not_empty_.notify_all();
    }

    // Opens the queue again; queued frames are not touched.
    void ready() { quit_flag_.store(false); }

private:
    // Keeps a dropped or popped frame's storage for a later push; at most
    // capacity + 1 are kept (a full queue plus the one a pop swapped out).
    void retire(T&& item) {
        if (spares_.size() <= capacity_) spares_.push_back(std::move(item));
    }
    // Hands the oldest frame to `item`; the caller's old storage is kept for
    // a later push.
    void takeFront(T& item) {
        std::swap(item, items_.front());
        retire(std::move(items_.front()));
        items_.pop_front();
    }
    void retireAll() {
        for (T& item : items_) retire(std::move(item));
        items_.clear();
    }

    std::deque<T> items_;    // front = oldest
    std::vector<T> spares_;  // storage of retired frames, reused by push
    const uint64_t capacity_;
    std::mutex mutex_;  // guards items_ and spares_
    std::condition_variable not_empty_;
    std::atomic<bool> quit_flag_{false};
};
