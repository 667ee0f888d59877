// UDP front end of the GigE Vision camera emulator: for every emulated
// device one socket on its address at the GVCP port and one at the
// second-search port, optionally broadcast listeners on 0.0.0.0 bound to
// one network device; every datagram goes to the device cores, and their
// answers leave from the device's own address. Every stream channel has a
// socket at its source port, from which its GVSP packets leave (datagrams
// arriving there, a host's pings, are read and dropped). Runs on one thread
// until stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_core.h"

namespace gevemu {

struct ServerOptions {
    uint16_t gvcpPort = 3956;
    uint16_t secondSearchPort = 50000;
    std::string broadcastDevice;  // non-empty: also listen on 0.0.0.0 bound to this device
};

class UdpServer {
public:
    UdpServer(std::vector<std::shared_ptr<DeviceCore>> devices, ServerOptions options);
    ~UdpServer();
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // Opens every socket; false with `error` set when one cannot be opened.
    bool open(std::string& error);
    // Serves until stop() is called.
    void run();
    void stop();

private:
    struct Endpoint {
        int fd = -1;
        int device = -1;  // index of the device; -1: a broadcast listener
        bool secondSearch = false;
        int channel = -1;  // a stream channel's socket
    };

    bool openDevice(int index, std::string& error);
    void closeDevice(int index);
    void serve(const Endpoint& ep);
    // Replies leave from the device's socket of the port the command came to.
    void answer(int device, bool secondSearch, const std::vector<Reply>& replies, uint32_t ip, uint16_t port);
    void sendFrom(int device, bool secondSearch, const std::vector<uint8_t>& data, uint32_t ip, uint16_t port);
    void sendDueReplies();
    void sendStreamPackets();
    // Serves the control and discovery datagrams waiting now, without
    // waiting: a long run of stream packets must not keep a host's commands
    // unanswered.
    void serveWaitingControl();
    // Time to the next delayed reply or stream packet, at most `atMost`.
    Clock::duration timeToNextDue(Clock::duration atMost) const;

    struct Delayed {
        Clock::time_point due;
        int device = -1;
        bool secondSearch = false;
        uint32_t ip = 0;
        uint16_t port = 0;
        std::vector<uint8_t> data;
    };

    std::vector<std::shared_ptr<DeviceCore>> devices_;
    ServerOptions options_;
    std::vector<Endpoint> endpoints_;
    std::vector<Delayed> delayed_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
};

// A socket bound to ip:port (host order; SO_REUSEADDR, broadcast allowed),
// bound to network device `device` when not empty. -1 with `error` set on
// failure.
int openUdpSocket(uint32_t ip, uint16_t port, const std::string& device, std::string& error);

}  // namespace gevemu
