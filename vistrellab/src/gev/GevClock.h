// The one time source of the GigE Vision client's timing rules (control
// time-outs, pending acknowledges, heartbeat waits, search windows). The
// system clock is monotonic; tests give their own so that no rule needs
// real time to pass.
#pragma once

#include <Poco/Net/Socket.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace OrvantisStream::Gev {

class GevClock {
public:
    virtual ~GevClock() = default;

    // Monotonic microseconds.
    virtual int64_t nowMicros() = 0;
    // Waits until `socket` has a datagram to read or `micros` have passed on
    // this clock; whether one is waiting.
    virtual bool waitReadable(Poco::Net::Socket& socket, int64_t micros) = 0;
    // Waits on `condition` (with `lock` held) until `woken` (checked with
    // the lock held) is true or `micros` have passed on this clock. By
    // default a real timed wait.
    virtual void waitSignal(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t micros,
                            const std::function<bool()>& woken);
    // Waits on `condition` (with `lock` held) until `arrived` (checked with
    // the lock held) is true or `micros` have passed on this clock: a
    // stream's wait for the next datagrams from its receive thread, the
    // counterpart of waitReadable. By default a real timed wait, also for
    // clocks that hold their other waits until a test lets them pass.
    virtual void waitArrival(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t micros,
                             const std::function<bool()>& arrived);
    // Wall-clock microseconds since 1970-01-01 UTC; by default the system's.
    virtual int64_t wallMicros();

    // The process's steady clock with the socket's own poll.
    static std::shared_ptr<GevClock> system();
};

}  // namespace OrvantisStream::Gev
