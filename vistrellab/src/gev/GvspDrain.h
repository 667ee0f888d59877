// The receive thread of one stream channel: it keeps the socket drained so
// that the kernel never has to drop a datagram while the rest of the client
// is busy. It waits on the socket, takes every queued datagram in batches
// (recvmmsg) into a ring of packet slots and hands each batch to the sink on
// its own thread; the sink places the packets and returns at once.
//
// The thread starts with the object and is stopped and joined exactly once,
// by stop() or the destructor; the stop wakes the wait through an eventfd,
// so the thread never polls on a timer. Exceptions of the sink are the
// sink's to catch: one that escapes ends the thread with an error line.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace OrvantisStream::Gev {

class GvspDrain {
public:
    // One received datagram inside the ring.
    struct Datagram {
        const uint8_t* bytes;
        std::size_t length;
    };
    using Sink = std::function<void(std::span<const Datagram>)>;

    // `socketFd` stays owned by the caller and must outlive the drain.
    GvspDrain(int channel, int socketFd, Sink sink);
    ~GvspDrain();
    GvspDrain(const GvspDrain&) = delete;
    GvspDrain& operator=(const GvspDrain&) = delete;

    // Wakes and joins the thread; the sink is not called afterwards.
    void stop();

private:
    void run();
    // Takes every datagram queued now; false when the socket failed.
    bool takeQueued();

    const int m_channel;
    const int m_socketFd;
    const Sink m_sink;
    int m_wakeFd = -1;
    std::vector<uint8_t> m_slots;
    std::vector<iovec> m_vectors;
    std::vector<mmsghdr> m_headers;
    std::vector<Datagram> m_batch;
    std::thread m_thread;  // joined by stop
};

}  // namespace OrvantisStream::Gev
