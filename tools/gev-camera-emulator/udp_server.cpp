/*
 * Runs the emulated devices on UDP sockets from a single poll loop. Each device has a control
 * socket, a second-search socket and one socket per stream channel, all kept in endpoints_ beside
 * optional broadcast sockets that belong to no device. run waits for a datagram or the next due
 * time, sends delayed replies and stream packets, then passes commands through serve to the device
 * core and its replies through answer. A command can move a device to another address, which
 * replaces its entries in endpoints_, so loops that serve work on copies. open must succeed before
 * run.
 */
#include "udp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gvcp_wire.h"

namespace gevemu {

namespace {

constexpr auto kTick = std::chrono::milliseconds(50);  // heartbeat expiry is checked at least this often
constexpr long long kNanosPerSecond = 1'000'000'000;
// Stream packets sent between two looks for waiting control commands.
constexpr size_t kPacketsBetweenControlChecks = 16;

std::string ipText(uint32_t ip) {
    in_addr a{};
    a.s_addr = htonl(ip);
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

}  // namespace

// Takes address and port in host order. The caller owns the returned descriptor; on failure the
// result is -1, `error` is set and nothing stays open.
int openUdpSocket(uint32_t ip, uint16_t port, const std::string& device, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Address reuse lets a wildcard broadcast socket share its port with the sockets bound to
    // device addresses; the broadcast option permits sending to a broadcast address.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (!device.empty() &&
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0) {
        // The message is built before close, which may overwrite errno.
        error = "bind to device " + device + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(ip);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "bind " + ipText(ip) + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

UdpServer::UdpServer(std::vector<std::shared_ptr<DeviceCore>> devices, ServerOptions options)
    : devices_(std::move(devices)), options_(std::move(options)) {}

UdpServer::~UdpServer() {
    for (const Endpoint& ep : endpoints_) {
        if (ep.fd >= 0) ::close(ep.fd);
    }
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

// On failure, the sockets opened so far stay in endpoints_, where closeDevice or the destructor
// closes them.
bool UdpServer::openDevice(int index, std::string& error) {
    const uint32_t ip = devices_[static_cast<size_t>(index)]->identity().ip;
    const int control = openUdpSocket(ip, options_.gvcpPort, std::string(), error);
    if (control < 0) return false;
    endpoints_.push_back(Endpoint{control, index, false});
    const int second = openUdpSocket(ip, options_.secondSearchPort, std::string(), error);
    if (second < 0) return false;
    endpoints_.push_back(Endpoint{second, index, true});
    const DeviceCore& core = *devices_[static_cast<size_t>(index)];
    // The number of stream sockets and their ports come from the device's registers, so hosts see
    // packets arrive from the port the device reports.
    const uint32_t channels = core.readRegister(reg::kStreamChannels);
    for (uint32_t i = 0; i < channels; ++i) {
        const auto port = static_cast<uint16_t>(core.readRegister(reg::kChannelSourcePort + reg::kChannelStride * i));
        const int fd = openUdpSocket(ip, port, std::string(), error);
        if (fd < 0) return false;
        // A channel index of 0 or more marks a stream socket; control sockets have a negative one.
        endpoints_.push_back(Endpoint{fd, index, false, static_cast<int>(i)});
    }
    return true;
}

// Broadcast sockets have device -1 and so stay open when a device moves.
void UdpServer::closeDevice(int index) {
    for (auto it = endpoints_.begin(); it != endpoints_.end();) {
        if (it->device == index) {
            ::close(it->fd);
            it = endpoints_.erase(it);
        } else {
            ++it;
        }
    }
}

bool UdpServer::open(std::string& error) {
    // Non-blocking, so the write in stop() cannot hang inside a signal handler.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (!openDevice(static_cast<int>(i), error)) return false;
    }
    if (!options_.broadcastDevice.empty()) {
        // One wildcard socket per search port, limited to the given interface; device -1 makes
        // serve choose the targets by command.
        for (const auto& [port, second] : {std::pair{options_.gvcpPort, false}, {options_.secondSearchPort, true}}) {
            const int fd = openUdpSocket(INADDR_ANY, port, options_.broadcastDevice, error);
            if (fd < 0) return false;
            endpoints_.push_back(Endpoint{fd, -1, second});
        }
    }
    return true;
}

// The flag is set before the write, so the loop sees it once woken. The byte is not read back, and
// the pipe stays readable. If the pipe were full the write would fail, but the loop would be woken
// anyway.
void UdpServer::stop() {
    stop_ = true;
    if (wake_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    }
}

// Sends from the device's own socket, even when the request came in on a broadcast socket, so the
// host sees the device's address as the source. Without a matching socket nothing is sent.
void UdpServer::sendFrom(int device, bool secondSearch, const std::vector<uint8_t>& data, uint32_t ip, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ip);
    for (const Endpoint& own : endpoints_) {
        if (own.device == device && own.secondSearch == secondSearch && own.channel < 0) {
            ::sendto(own.fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return;
        }
    }
}

void UdpServer::answer(int device, bool secondSearch, const std::vector<Reply>& replies, uint32_t ip, uint16_t port) {
    uint32_t newIp = 0;
    // Replaces entries of endpoints_, so a reference into that list must not be held across this
    // call.
    if (devices_[static_cast<size_t>(device)]->takeAddressChange(newIp)) {
        // The device moved: its sockets follow, and the answer leaves from
        // the new address.
        closeDevice(device);
        std::string error;
        if (!openDevice(device, error)) std::fprintf(stderr, "gev-camera-emulator: %s\n", error.c_str());
    }
    const Clock::time_point now = Clock::now();
    for (const Reply& reply : replies) {
        if (reply.delayMs == 0) {
            sendFrom(device, secondSearch, reply.data, ip, port);
            continue;
        }
        // Kept in order of due time; other commands are answered meanwhile.
        const Clock::time_point due = now + std::chrono::milliseconds(reply.delayMs);
        // upper_bound puts a reply behind those with the same due time, so equal delays keep their
        // order.
        const auto at = std::upper_bound(delayed_.begin(), delayed_.end(), due,
                                         [](Clock::time_point t, const Delayed& d) { return t < d.due; });
        delayed_.insert(at, Delayed{due, device, secondSearch, ip, port, reply.data});
    }
}

void UdpServer::sendDueReplies() {
    const Clock::time_point now = Clock::now();
    while (!delayed_.empty() && delayed_.front().due <= now) {
        // Copied, because the erase destroys the entry before it is sent.
        const Delayed d = delayed_.front();
        delayed_.erase(delayed_.begin());
        sendFrom(d.device, d.secondSearch, d.data, d.ip, d.port);
    }
}

// Called in the middle of a stream burst, so that a large image does not hold up control commands.
// Stream sockets are left out, and the zero timeout makes it return at once when nothing waits.
void UdpServer::serveWaitingControl() {
    std::vector<pollfd> fds;
    std::vector<Endpoint> control;
    for (const Endpoint& ep : endpoints_) {
        if (ep.channel >= 0) continue;
        fds.push_back(pollfd{ep.fd, POLLIN, 0});
        control.push_back(ep);
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        bool stillOpen = false;
        // An earlier command in this pass may have closed this socket.
        for (const Endpoint& cur : endpoints_) stillOpen = stillOpen || cur.fd == control[i].fd;
        if (stillOpen) serve(control[i]);
    }
    sendDueReplies();
}

void UdpServer::sendStreamPackets() {
    for (size_t d = 0; d < devices_.size(); ++d) {
        size_t sent = 0;
        for (const StreamPacket& packet : devices_[d]->takeStreamPackets()) {
            // Looks before the 16th, 32nd and so on packet of a device's batch.
            if (++sent % kPacketsBetweenControlChecks == 0) serveWaitingControl();
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(packet.port);
            to.sin_addr.s_addr = htonl(packet.ip);
            // Searched again for every packet, since the control check above can replace the
            // sockets.
            for (const Endpoint& own : endpoints_) {
                if (own.device != static_cast<int>(d) || own.channel != static_cast<int>(packet.channel)) continue;
                ::sendto(own.fd, packet.data.data(), packet.data.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
                break;
            }
        }
    }
}

Clock::duration UdpServer::timeToNextDue(Clock::duration atMost) const {
    const Clock::time_point now = Clock::now();
    Clock::duration left = atMost;
    if (!delayed_.empty()) left = std::min(left, delayed_.front().due - now);
    for (const auto& core : devices_) {
        // Stream due times are measured on the core's own clock, delayed replies on Clock; each is
        // compared with the clock it was made from.
        if (const auto due = core->nextStreamDue()) left = std::min(left, *due - core->clockNow());
    }
    // Something overdue gives zero, not a negative timeout.
    return std::max(left, Clock::duration::zero());
}

void UdpServer::serve(const Endpoint& ep) {
    uint8_t buf[kMaxPacket + 64];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // Does not block if the datagram is gone by now.
    const ssize_t n = ::recvfrom(ep.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // The cast keeps the comparison signed: with an unsigned one, the -1 of a failed read would
    // pass as a huge length.
    if (n < static_cast<ssize_t>(kHeaderSize)) return;
    // Tested after the read, so the ping is taken off the socket and does not wake the loop again.
    if (ep.channel >= 0) return;  // a ping to a stream channel: nothing to answer
    const Peer peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    const uint16_t command = getU16(buf + 2);
    const bool discovery = command == kDiscoveryCmd;

    std::vector<int> targets;
    // A device's own socket serves that device. On a broadcast socket, discovery and forced
    // addresses go to every device and other commands to none.
    if (ep.device >= 0) {
        targets.push_back(ep.device);
    } else if (discovery || command == kForceIpCmd) {
        for (size_t i = 0; i < devices_.size(); ++i) targets.push_back(static_cast<int>(i));
    }
    for (int d : targets) {
        DeviceCore& core = *devices_[static_cast<size_t>(d)];
        // On the second-search port only discovery is served; a device of
        // the second search only answers nothing else.
        if (ep.secondSearch && !discovery) continue;
        if (!ep.secondSearch && discovery && core.identity().secondSearchOnly) continue;
        const uint16_t port = ep.secondSearch ? options_.secondSearchPort : options_.gvcpPort;
        const auto replies = core.handle(buf, static_cast<size_t>(n), peer, port);
        if (!replies.empty()) answer(d, ep.secondSearch, replies, peer.ip, peer.port);
    }
}

void UdpServer::run() {
    while (!stop_) {
        // Rebuilt on each pass because serving can change the sockets.
        std::vector<pollfd> fds;
        // The pipe's read end lets stop() end the wait at once.
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        for (const Endpoint& ep : endpoints_) fds.push_back(pollfd{ep.fd, POLLIN, 0});
        // At most 50 ms, which becomes 0 s and 50000000 ns; nanoseconds keep short packet delays
        // from being rounded to whole milliseconds.
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(timeToNextDue(kTick));
        const timespec timeout{static_cast<time_t>(wait.count() / kNanosPerSecond),
                               static_cast<long>(wait.count() % kNanosPerSecond)};
        const int r = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (stop_) break;
        // Timed work runs on every pass, including those where the wait timed out.
        sendDueReplies();
        sendStreamPackets();
        for (auto& core : devices_) core->expireControl();
        // Timed out or interrupted by a signal: no socket to serve.
        if (r <= 0) continue;
        // The endpoint list can change while serving (a forced address):
        // serve from a copy of the ready ones.
        std::vector<Endpoint> ready;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) ready.push_back(endpoints_[i - 1]);
        }
        for (const Endpoint& ep : ready) {
            bool stillOpen = false;
            for (const Endpoint& cur : endpoints_) stillOpen = stillOpen || cur.fd == ep.fd;
            if (stillOpen) serve(ep);
        }
        sendStreamPackets();  // answers to packet resend requests
    }
}

}  // namespace gevemu
