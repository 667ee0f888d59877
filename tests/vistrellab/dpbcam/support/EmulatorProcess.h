// The data-packet camera emulator as a child process for end-to-end tests of
// the USB/TCP camera. Each emulator listens on the camera port 7001 of a
// loopback address of its own (127.x.y.z picked from the test process id,
// the next one when it is taken), logs every packet it receives to a file,
// and is stopped by the destructor. The test talks to it only through the
// SDK; the packet log tells which command words the SDK sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace dpbcamtest {

// One packet the emulator received, from its command log.
struct LoggedPacket {
    int64_t atMs = 0;  // the emulator's clock
    int session = 0;
    uint8_t type = 0;
    uint32_t word = 0;
    uint32_t length = 0;
    std::vector<uint32_t> args;  // u32 at payload offsets 4, 8, 12, 16 (as far as present)
};

// Parameter command words (type-0 packets) and the read flag.
namespace cmd {
inline constexpr uint32_t kRead = 0x80000000u;
inline constexpr uint32_t LaserPower = 2;
inline constexpr uint32_t WorkMode = 3;
inline constexpr uint32_t DepthResolution = 7;
inline constexpr uint32_t TriggerMode = 9;
inline constexpr uint32_t SensorGain = 11;
inline constexpr uint32_t ColorGains = 14;
inline constexpr uint32_t ColorResolution = 15;
inline constexpr uint32_t Exposure = 16;
inline constexpr uint32_t KeepAliveTimeout = 25;
inline constexpr uint32_t ImuFps = 34;
}  // namespace cmd

class EmulatorProcess {
public:
    EmulatorProcess() = default;
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Starts the emulator with the extra arguments (besides --bind, --port
    // and --log-commands); waits at most 5 s for it to listen. On failure
    // `error` tells why.
    bool start(const std::vector<std::string>& extraArgs, std::string& error);
    // SIGTERM, then a bounded wait (SIGKILL after 5 s).
    void stop();
    bool running() const { return m_process.running(); }

    const std::string& address() const { return m_address; }

    // The packets logged so far, in arrival order.
    std::vector<LoggedPacket> packets() const;
    // Type-0 packets with the word, in arrival order.
    std::vector<LoggedPacket> commands(uint32_t word) const;
    // Waits (at most timeoutMs) until some packet satisfies the predicate;
    // the last such packet, or false.
    bool waitFor(const std::function<bool(const LoggedPacket&)>& match, int timeoutMs, LoggedPacket* out = nullptr) const;
    // Forgets the packets logged so far (later calls see only newer ones).
    void markLog();
    // Every log line (packets and events such as "trickle started"), from
    // the start, that holds the text.
    std::vector<std::string> logLines(const std::string& text) const;
    // Waits (at most timeoutMs) for a log line holding the text; the first
    // such line goes to `line`.
    bool waitForLogLine(const std::string& text, int timeoutMs, std::string* line = nullptr) const;
    // The emulator's clock reading of a log line (-1 for a line without one).
    static int64_t logTime(const std::string& line);

    // The emulator's shipped descriptor text.
    static std::string shippedDescriptor();
    // Path of the emulator program.
    static std::string program();

private:
    bool launch(const std::string& address, const std::vector<std::string>& extraArgs, std::string& error,
                bool& addressTaken);

    vxtest::ChildProcess m_process;
    std::string m_address;
    std::string m_logPath;
    size_t m_logMark = 0;
};

// A descriptor file for --descriptor, removed by the destructor.
class TempFile {
public:
    explicit TempFile(const std::string& text);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Runs a program (argument vector, no shell) with standard output and
// standard error into `output`; its exit status, or -1 when it could not be
// started or did not end within timeoutMs (it is killed then).
int runProgram(const std::vector<std::string>& args, int timeoutMs, std::string& output);

// The text with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace dpbcamtest
