/*
 * Implements the client's waits and time readings on the system's clocks. Time-outs run on the
 * steady clock, which setting the system time does not move, and only wallMicros() reads the
 * system clock. Socket waits go through ppoll, and the two condition waits are ordinary timed
 * waits that a derived clock may replace.
 */
#include "gev/GevClock.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace OrvantisStream::Gev {

namespace {

class SteadyClock final : public GevClock {
public:
    int64_t nowMicros() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // One ppoll on the descriptor: a stream waits before every datagram, so
    // the wait must cost no more than the system call itself.
    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        pollfd entry{};
        entry.fd = socket.impl()->sockfd();
        entry.events = POLLIN;
        // The deadline is fixed once, so a wait interrupted by signals goes on with the time left
        // instead of starting anew. With none left the timespec stays zero and ppoll still checks
        // the socket once.
        const int64_t deadline = nowMicros() + (micros > 0 ? micros : 0);
        for (;;) {
            const int64_t left = deadline - nowMicros();
            timespec wait{};
            if (left > 0) {
                // For example, 2,500,000 microseconds left give 2 s and 500,000,000 ns.
                wait.tv_sec = static_cast<time_t>(left / kMicrosPerSecond);
                wait.tv_nsec = static_cast<long>((left % kMicrosPerSecond) * kNanosPerMicro);
            }
            const int n = ::ppoll(&entry, 1, &wait, nullptr);
            if (n >= 0) return n > 0 && (entry.revents & POLLIN) != 0;
            if (errno != EINTR) return false;
        }
    }

private:
    static constexpr int64_t kMicrosPerSecond = 1'000'000;
    static constexpr int64_t kNanosPerMicro = 1000;
};

}  // namespace

void GevClock::waitSignal(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t micros,
                          const std::function<bool()>& woken) {
    // A negative time becomes zero, and the predicate is still checked. The result is dropped, so
    // the caller must look at its own state to learn why the wait ended.
    condition.wait_for(lock, std::chrono::microseconds(micros > 0 ? micros : 0), woken);
}

void GevClock::waitArrival(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t micros,
                           const std::function<bool()>& arrived) {
    condition.wait_for(lock, std::chrono::microseconds(micros > 0 ? micros : 0), arrived);
}

int64_t GevClock::wallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<GevClock> GevClock::system() {
    // Created on the first call, which the language makes thread-safe, and then shared by all
    // callers.
    static const std::shared_ptr<GevClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace OrvantisStream::Gev
