// One emulated GigE Vision device without sockets: its identity, bootstrap
// and maker registers, device memory (descriptor text and memory-backed
// descriptor features), control channel privilege with heartbeat expiry,
// fault switches for tests, and a log line per received command. The UDP
// front end (udp_server.h) and in-process tests hand it datagrams and send
// back what it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gvcp_wire.h"
#include "gvsp_sender.h"

namespace gevemu {

struct DeviceIdentity {
    std::string serial = "OG1-EMU-000001";
    std::string manufacturer = "Orvantis";
    std::string model = "Orvantis G1";
    std::string deviceVersion = "1.0.0";
    std::string makerInfo = "gev-camera-emulator";
    std::string userName = "orvantis-g1";
    uint64_t mac = 0x02004F470001ULL;  // locally administered
    uint32_t ip = 0x7F000001;          // host order
    uint32_t mask = 0xFF000000;
    uint32_t gateway = 0;
    bool secondSearchOnly = false;  // answers discovery on the second-search port only
};

// Answer reads or writes of one register with an error status, `count`
// times (negative: always).
struct ErrorRule {
    uint32_t address = 0;
    uint16_t status = 0;
    int count = -1;
};

struct FaultConfig {
    int dropAcks = 0;         // the first N acknowledges are not sent
    bool staleAck = false;    // each answer is preceded by one carrying the previous id
    bool badSizeAck = false;  // length field one word longer than the payload sent
    std::vector<ErrorRule> errorStatus;
    bool ccpOwnerOther = false;  // another host holds the control channel from the start
    int freezeAfterMs = -1;      // after this time from start nothing is answered
    int64_t descLength = -1;     // overrides the descriptor length register
    bool emptyReadMem = false;   // READMEM acks carry the address and no data
    bool noForceIpAck = false;
    uint16_t forceIpStatus = 0;
};

struct DeviceOptions {
    DeviceIdentity identity;
    std::string descriptorText;   // served at the descriptor memory
    uint32_t streamChannels = 5;  // depth, colour, two IR, auxiliary
    bool resendCapable = true;
    bool pendingAckCapable = true;
    uint32_t pendingAckMs = 0;  // > 0: long operations get a pending acknowledge first
    // Register values set after the defaults (a register not yet mapped
    // becomes a read-write one), e.g. a device error code or a capability.
    std::vector<std::pair<uint32_t, uint32_t>> presets;
    FaultConfig faults;
    StreamOptions stream;  // frame rate, pacing and stream fault switches
};

// Where a datagram came from (host order).
struct Peer {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const Peer& o) const { return ip == o.ip && port == o.port; }
};

using Clock = std::chrono::steady_clock;

// One datagram to send back, after `delayMs` from the command's arrival.
struct Reply {
    std::vector<uint8_t> data;
    uint32_t delayMs = 0;
};

class DeviceCore {
public:
    explicit DeviceCore(DeviceOptions options, std::function<Clock::time_point()> now = &Clock::now);

    // Handles one received datagram; gives the datagrams to send back to the
    // sender, in order (none when it expects no answer or a fault drops it).
    // A long operation announced by a pending acknowledge is answered after
    // half the announced time.
    // `port` is the local port it arrived on (the discovery log line names it).
    std::vector<Reply> handle(const uint8_t* data, size_t len, const Peer& from, uint16_t port = kGvcpPort);

    // A forced address change that happened (FORCEIP): the front end moves
    // the device's sockets. Cleared by the call.
    bool takeAddressChange(uint32_t& newIp);

    // Drops the control channel privilege when its holder was silent longer
    // than the heartbeat time-out (unless the heartbeat is disabled).
    void expireControl();

    // The 256-byte discovery acknowledge for request id `reqId`.
    std::vector<uint8_t> discoveryAck(uint16_t reqId) const;

    uint32_t readRegister(uint32_t address) const;  // for tests; 0 when unmapped
    std::vector<std::string> commandLog() const;
    DeviceIdentity identity() const;

    // The stream packets due now: every channel's blocks (gvsp_sender.h) and
    // the answers to packet resend requests received since the last call.
    std::vector<StreamPacket> takeStreamPackets();
    // When the next stream packet is due; none while no channel sends.
    std::optional<Clock::time_point> nextStreamDue() const;
    // The device's clock (the front end measures stream due times on it).
    Clock::time_point clockNow() const { return now_(); }

    // Every command is also passed to this sink as one text line.
    void setLogSink(std::function<void(const std::string&)> sink);

private:
    struct Register {
        uint32_t value = 0;
        bool writable = true;
    };

    void buildRegisters();
    void mapDescriptorFeatures();
    bool frozen() const;
    bool controlHeldByOther(const Peer& from) const;
    void expireControlLocked(Clock::time_point now);
    bool takeErrorRule(uint32_t address, uint16_t& status);
    void logLine(const std::string& line);
    ChannelSetup channelSetupLocked(uint32_t channel) const;
    uint64_t timestampLocked(Clock::time_point at) const;
    void onPacketResend(const uint8_t* payload, size_t len, std::string& log);

    uint16_t readRegisterLocked(uint32_t address, uint32_t& value);
    uint16_t writeRegisterLocked(uint32_t address, uint32_t value, const Peer& from);
    uint16_t readMemoryLocked(uint32_t address, uint32_t count, std::vector<uint8_t>& out);
    uint16_t writeMemoryLocked(uint32_t address, const uint8_t* data, uint32_t count, const Peer& from);

    std::vector<uint8_t> onReadReg(const uint8_t* payload, size_t len, uint16_t id, std::string& log);
    std::vector<uint8_t> onWriteReg(const uint8_t* payload, size_t len, uint16_t id, const Peer& from, std::string& log,
                                    bool& isLong);
    std::vector<uint8_t> onReadMem(const uint8_t* payload, size_t len, uint16_t id, std::string& log);
    std::vector<uint8_t> onWriteMem(const uint8_t* payload, size_t len, uint16_t id, const Peer& from,
                                    std::string& log);
    std::vector<uint8_t> onForceIp(const uint8_t* payload, size_t len, uint16_t id, std::string& log, bool& answer);

    mutable std::mutex mutex_;
    DeviceOptions options_;
    std::function<Clock::time_point()> now_;
    Clock::time_point started_;
    std::map<uint32_t, Register> registers_;
    std::map<uint32_t, std::vector<uint8_t>> memory_;  // base address -> bytes
    Peer ccpOwner_;
    bool ccpHeld_ = false;
    bool ccpForeign_ = false;  // held by the fault switch's other host
    Clock::time_point lastContact_;
    int acksDropped_ = 0;
    bool addressChanged_ = false;
    std::vector<std::string> log_;
    std::function<void(const std::string&)> sink_;
    GvspSender sender_;
    std::vector<StreamPacket> resent_;
    std::map<uint32_t, uint32_t> imageModeRegisters_;  // component id -> register
    std::optional<Clock::time_point> hostTimeWritten_;
};

}  // namespace gevemu
