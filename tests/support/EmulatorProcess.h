// The data-packet camera emulator as a child process for end-to-end tests of
// the SDK. Each emulator listens on the camera port 7001 of a loopback
// address of its own (127.x.y.z picked from the test process id, the next
// one when it is taken), logs every packet it receives to a file, and is
// stopped by the destructor. The test talks to it only through the SDK; the
// packet log tells which command words the SDK sent (the words are named in
// dpb/dpb_commands.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "EmulatorChild.h"

namespace vxtest {

// The camera port the SDK connects to.
inline constexpr uint16_t kCameraPort = 7001;

// 127.a.b.c for the n-th try of this process and `salt` (one salt per kind
// of listener), so that test processes running side by side in one network
// namespace do not meet.
std::string loopbackAddress(unsigned salt, int attempt);

// One packet the emulator received, from its command log.
struct LoggedPacket {
    int64_t atMs = 0;  // the emulator's clock
    int session = 0;
    uint8_t type = 0;
    uint32_t word = 0;
    uint32_t length = 0;
    std::vector<uint32_t> args;  // u32 at payload offsets 4, 8, 12, 16 (as far as present)
};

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
    bool running() const { return m_child.running(); }

    const std::string& address() const { return m_address; }

    // The packets logged so far, in arrival order.
    std::vector<LoggedPacket> packets() const;
    // Type-0 packets with the word, in arrival order.
    std::vector<LoggedPacket> commands(uint32_t word) const;
    // Waits (at most timeoutMs) until some packet satisfies the predicate;
    // the last such packet, or false.
    bool waitFor(const std::function<bool(const LoggedPacket&)>& match, int timeoutMs,
                 LoggedPacket* out = nullptr) const;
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
    EmulatorChild m_child;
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

// A command word as the emulator's --fail-command and --ignore-command
// switches take it ("0x8000000c").
std::string commandArg(uint32_t word);

// The text with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace vxtest
