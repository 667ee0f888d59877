// Camera side of the data-packet protocol over an abstract byte pipe: the
// protocol state machine of an emulated depth + colour + two IR + IMU
// camera, its parameter state, image and IMU streaming, fault switches for
// tests, and a log of everything the host sent. No sockets in here: the TCP
// front end (main.cpp) and in-process users (tests, a USB stand-in) hand it
// a BytePipe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "byte_pipe.h"
#include "dpb_wire.h"

namespace dpbemu {

struct FirmwareVersion {
    int major = 3;
    int minor = 1;
    int patch = 0;
};
bool operator<(const FirmwareVersion& a, const FirmwareVersion& b);
bool parseFirmwareVersion(const std::string& text, FirmwareVersion& out);

// When a one-shot fault fires: after a number of frames of the session
// (at the next frame boundary) or after a time since the session began.
// Both negative: never.
struct FaultTrigger {
    int afterFrames = -1;
    int afterMs = -1;
    bool enabled() const { return afterFrames >= 0 || afterMs >= 0; }
};

enum class MalformedKind {
    None,
    BadVersion,        // a whole packet whose header carries version 3
    Garbage,           // 61 bytes without any sync pattern
    Truncated,         // a parameter packet announcing 200 bytes that sends 20
    ShortImageHeader,  // an image packet whose length (4) cannot hold its image header
    UnknownType,       // a well-formed packet of type 0x7E
};
const char* toString(MalformedKind kind);
bool parseMalformedKind(const std::string& text, MalformedKind& out);

// Reply to a command word with a failure reply (failure flag 1, payload
// {word, errorCode}). count < 0: every time; otherwise that many times.
struct FailRule {
    uint32_t word = 0;
    uint32_t errorCode = 0x10;
    int count = -1;
};

// Do not answer a command word. count < 0: never answer; otherwise the
// first count occurrences are not answered.
struct IgnoreRule {
    uint32_t word = 0;
    int count = -1;
};

struct FaultConfig {
    FaultTrigger silent;  // from then on send nothing at all (still reads)
    FaultTrigger drop;    // close the connection
    MalformedKind malformed = MalformedKind::None;
    FaultTrigger malformedWhen;
    FaultTrigger oversizeWhen;  // one image packet of length 0x4B0000
    int wrongLengthFrame = -1;  // 1-based frame number of the session whose images are one row short
    int wrongLengthCount = 1;   // number of consecutive frames so affected
    std::vector<FailRule> failReplies;
    std::vector<IgnoreRule> ignoreCommands;
    uint32_t firmwareInitError = 0;  // sent (0xF1) after the first presence reply of a session
    bool firstSessionOnly = false;   // faults act in the first session only
    // One image is started (sync, header and image header sent at once) and
    // its pixels follow one byte every trickleIntervalMs. Until the last
    // byte the device sends nothing else: no frames, IMU samples or
    // time-sync requests, and the answers to the host's packets queue up
    // behind the image (the host's packets are still read and logged).
    FaultTrigger trickle;
    int trickleIntervalMs = 4000;
    // Bytes of junk (never holding the sync pattern) sent between frames,
    // before each one.
    int junkBetweenFrames = 0;
};

struct EmulatorConfig {
    std::string descriptor;         // the XML text reported by the descriptor command
    FirmwareVersion firmware;       // reported by the version query; gates the laser-power reply
    uint32_t firmwareBuild = 1024;  // second value of the version reply
    int fps = 30;
    int depthResolution = 9;         // 640 x 400
    int colorResolution = 2;         // 640 x 480
    uint8_t colorFormat = kFmtYUYV;  // format of non-Bayer colour resolutions
    int irWidth = 640;
    int irHeight = 400;
    bool depthSpeckles = false;                       // speckles of depth_speckles.h on the depth plane
    int timeSyncIntervalMs = 0;                       // > 0: send time-sync requests (0xE1) at this interval
    bool echoRegisterWrites = false;                  // answer each register write with a type-1 packet
    bool keepAliveWatchdog = true;                    // end a session when the host falls silent (firmware >= 2.1)
    bool logCommands = false;                         // one line per received packet
    std::function<void(const std::string&)> logSink;  // default: standard error
    FaultConfig faults;
};

struct SensorState {
    int32_t exposure = 1000;
    bool autoExposure = false;
    bool autoWhiteBalance = true;
    int32_t gains[3] = {0x80, 0x80, 0x80};
    bool autoGain = false;
    int16_t sensorGain = 0x0210;  // IR gain word: bits 0-7 gain, 8-11 analog gain
    uint32_t aecRoi[4] = {0, 0, 0, 0};
};

struct TriggerState {
    int16_t mode = 0;
    uint8_t param = 0;         // the byte after the mode (trigger parameter record)
    int8_t extra[2] = {0, 0};  // extended record bytes 2 and 3 (modes other than 31)
    int32_t values[4] = {0, 0, 0, 0};
    uint32_t wide[2] = {0, 0};  // extended record bytes 2-5 and 6-9 (mode 31)
};

struct DeviceState {
    uint16_t workMode = 0;
    int depthResolution = 9;
    int colorResolution = 2;
    uint8_t laserPower = 120;
    bool laserAuto = false;
    bool undistortIR = false;
    SensorState sensors[3];  // 0 left IR, 1 right IR, 2 colour
    TriggerState trigger;
    int framesPerTrigger = 1;
    int32_t triggerDelay = 0;
    int triggerPolarity = 0;
    bool keepAliveOn = true;
    int keepAliveTimeoutMs = 15000;
    bool cmosSync = false;
    int streamAsync = 0;
    bool imuOn = false;
    int imuFps = 200;
    int syncType = 0;
    bool syncReady = true;
    int64_t clockOffsetUs = 0;                                   // device clock = steady clock + offset
    int64_t lastHostTimeUs = 0;                                  // from the host-time command
    int64_t lastTimeDiffUs = 0;                                  // from the host's time-sync answer
    std::map<std::pair<uint8_t, uint32_t>, uint32_t> registers;  // (target, address) -> value
};

enum class SessionEnd { PeerClosed, Stopped, DroppedByFault, KeepAliveLost, WriteFailed };
const char* toString(SessionEnd end);

// One packet received from the host.
struct ReceivedPacket {
    int64_t atMs = 0;  // milliseconds since the core was created (steady clock)
    int session = 0;   // 1 for the first session
    uint8_t type = 0;
    uint8_t packetId = 0;
    uint8_t failure = 0;
    uint32_t word =
        0;  // u32 at payload offset 0 (command word, management code, register address); 0xFFFFFFFF if shorter
    uint32_t length = 0;
    std::vector<uint8_t> payload;  // at most the first 512 bytes
};

struct EmulatorStats {
    int sessions = 0;
    uint64_t framesSent = 0;
    uint64_t imagesSent = 0;
    uint64_t imuPacketsSent = 0;
    uint64_t imuSamplesSent = 0;
    uint64_t repliesSent = 0;
    uint64_t failureRepliesSent = 0;
    uint64_t ignoredCommands = 0;
    uint64_t badHostHeaders = 0;      // wrong version or length over the limit
    uint64_t discardedHostBytes = 0;  // bytes skipped while looking for sync, or dropped payloads
    uint64_t faultsFired = 0;
    uint64_t junkBytesSent = 0;
    uint64_t trickledBytes = 0;  // pixel bytes of trickled images sent so far
    uint64_t trickleLength = 0;  // pixel bytes of the trickled image
    bool trickling = false;      // an image is being trickled now
    uint64_t tricklesCompleted = 0;
    SessionEnd lastEnd = SessionEnd::PeerClosed;
};

class EmulatorCore {
public:
    explicit EmulatorCore(EmulatorConfig config);
    ~EmulatorCore();
    EmulatorCore(const EmulatorCore&) = delete;
    EmulatorCore& operator=(const EmulatorCore&) = delete;

    // Serves one connection on the calling thread until the host closes it,
    // a fault or the keep-alive watchdog ends it, or stop() is called. The
    // parameter state lives on across sessions; the work mode (streaming)
    // and the keep-alive switch and timeout start from their defaults with
    // each. The pipe is closed when the session ends.
    SessionEnd runSession(BytePipe& pipe);

    // Ends the running session and makes later sessions end at once. Only
    // stores an atomic flag, so a signal handler may call it.
    void stop() { stop_.store(true); }
    bool stopRequested() const { return stop_.load(); }

    const EmulatorConfig& config() const { return config_; }
    DeviceState state() const;
    void updateState(const std::function<void(DeviceState&)>& change);
    EmulatorStats stats() const;

    // Command log: counters by (packet type, word) and the recent packets.
    uint64_t count(uint8_t type, uint32_t word) const;
    uint64_t countType(uint8_t type) const;
    std::vector<ReceivedPacket> received() const;
    std::vector<ReceivedPacket> received(uint8_t type, uint32_t word) const;
    // Waits (at most timeoutMs) until count(type, word) reaches n.
    bool waitForCount(uint8_t type, uint32_t word, uint64_t n, int timeoutMs) const;
    void clearLog();

    // Milliseconds since the core was created (the clock of ReceivedPacket::atMs).
    int64_t nowMs() const;

private:
    class Session;
    friend class Session;

    void recordPacket(const PacketHeader& header, const uint8_t* payload, size_t size, int session);
    void logLine(const std::string& line) const;

    const EmulatorConfig config_;
    std::atomic<bool> stop_{false};
    const int64_t epochUs_;  // steady clock at creation
    static_assert(std::atomic<bool>::is_always_lock_free, "stop() must be safe in a signal handler");

    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    DeviceState state_;
    EmulatorStats stats_;
    std::map<std::pair<uint8_t, uint32_t>, uint64_t> counts_;
    std::map<uint8_t, uint64_t> typeCounts_;
    std::deque<ReceivedPacket> log_;
    uint8_t nextDevicePacketId_ = 0;
    int sessionCounter_ = 0;
    std::vector<FailRule> failRules_;  // with their remaining counts
    std::vector<IgnoreRule> ignoreRules_;
};

// An emulator core serving an in-memory pipe on a thread of its own; the
// test (or a USB stand-in) talks to it through host().
class InProcessEmulator {
public:
    explicit InProcessEmulator(EmulatorConfig config);
    ~InProcessEmulator();
    InProcessEmulator(const InProcessEmulator&) = delete;
    InProcessEmulator& operator=(const InProcessEmulator&) = delete;

    EmulatorCore& core() { return core_; }
    BytePipe& host() { return pipes_->host(); }
    // Waits (at most timeoutMs) for the current session to end.
    bool waitSessionEnd(int timeoutMs, SessionEnd* end = nullptr);
    // Closes the current connection, waits for its session to end and
    // starts a new session on a fresh pipe pair.
    void reconnect();

private:
    void start();
    void join();

    EmulatorCore core_;
    std::unique_ptr<PipePair> pipes_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
    SessionEnd end_ = SessionEnd::PeerClosed;
};

// Steady-clock microseconds (the emulator's time base).
int64_t steadyMicros();
// Wall-clock microseconds since 1970.
int64_t wallMicros();

}  // namespace dpbemu
