// The byte stream between the emulated camera and its host, and an
// in-memory pair of connected ends for driving the emulator in-process
// (tests, or a stand-in for the USB bulk pipe).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace dpbemu {

class BytePipe {
public:
    virtual ~BytePipe() = default;
    // Reads up to len bytes. Waits at most timeoutMs (negative: without
    // limit). Returns the byte count, 0 when nothing arrived in time, or a
    // negative value once the stream is closed or broken.
    virtual int read(uint8_t* buffer, size_t len, int timeoutMs) = 0;
    // Writes all bytes; false when the stream is closed or broken.
    virtual bool write(const uint8_t* data, size_t len) = 0;
    // Drops the connection; further reads and writes fail.
    virtual void close() = 0;
};

// One direction of an in-memory stream. Writers never wait.
class ByteQueue {
public:
    bool push(const uint8_t* data, size_t len);
    int pop(uint8_t* buffer, size_t len, int timeoutMs);
    void close();
    bool closed() const;
    size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<uint8_t> bytes_;  // unread bytes start at head_
    size_t head_ = 0;
    bool closed_ = false;
};

// A connected pair of in-memory pipe ends. Closing either end closes both
// directions: the other end still reads what was written before, then fails.
class PipePair {
public:
    PipePair();
    PipePair(const PipePair&) = delete;
    PipePair& operator=(const PipePair&) = delete;

    BytePipe& device() { return device_; }
    BytePipe& host() { return host_; }
    // Bytes written by the device that the host has not read yet.
    size_t pendingForHost() const { return toHost_.pending(); }

private:
    class End : public BytePipe {
    public:
        End(ByteQueue& in, ByteQueue& out) : in_(in), out_(out) {}
        int read(uint8_t* buffer, size_t len, int timeoutMs) override { return in_.pop(buffer, len, timeoutMs); }
        bool write(const uint8_t* data, size_t len) override { return out_.push(data, len); }
        void close() override {
            in_.close();
            out_.close();
        }

    private:
        ByteQueue& in_;
        ByteQueue& out_;
    };

    ByteQueue toDevice_;
    ByteQueue toHost_;
    End device_;
    End host_;
};

}  // namespace dpbemu
