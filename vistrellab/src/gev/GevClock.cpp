#include "gev/GevClock.h"

#include <Poco/Timespan.h>

#include <chrono>

namespace OrvantisStream::Gev {

namespace {

class SteadyClock final : public GevClock {
public:
    int64_t nowMicros() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        return socket.poll(Poco::Timespan(micros > 0 ? micros : 0), Poco::Net::Socket::SELECT_READ);
    }
};

}  // namespace

void GevClock::waitSignal(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t micros,
                          const std::function<bool()>& woken) {
    condition.wait_for(lock, std::chrono::microseconds(micros > 0 ? micros : 0), woken);
}

int64_t GevClock::wallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<GevClock> GevClock::system() {
    static const std::shared_ptr<GevClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace OrvantisStream::Gev
