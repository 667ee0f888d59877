// The one time source of the GigE Vision client's timing rules (control
// time-outs, pending acknowledges, heartbeat waits, search windows). The
// system clock is monotonic; tests give their own so that no rule needs
// real time to pass.
#pragma once

#include <Poco/Net/Socket.h>

#include <cstdint>
#include <memory>

namespace OrvantisStream::Gev {

class GevClock {
public:
    virtual ~GevClock() = default;

    // Monotonic microseconds.
    virtual int64_t nowMicros() = 0;
    // Waits until `socket` has a datagram to read or `micros` have passed on
    // this clock; whether one is waiting.
    virtual bool waitReadable(Poco::Net::Socket& socket, int64_t micros) = 0;

    // The process's steady clock with the socket's own poll.
    static std::shared_ptr<GevClock> system();
};

}  // namespace OrvantisStream::Gev
