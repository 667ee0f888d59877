// The data-packet camera emulator program as a child process, started with
// the arguments the caller gives and ready once its first line tells where
// it listens ("... listening on ADDR:PORT"). Header-only and free of
// GoogleTest, like ChildProcess.h: the benches use it too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace vxtest {

class EmulatorChild {
public:
    using Stderr = ChildProcess::Stderr;

    // How long a start waits for the emulator to listen.
    static constexpr int kStartMs = 5000;
    // The status the emulator ends with when it cannot listen where it is
    // told to (the address is taken or not there).
    static constexpr int kCannotListen = 1;

    EmulatorChild() = default;
    EmulatorChild(const EmulatorChild&) = delete;
    EmulatorChild& operator=(const EmulatorChild&) = delete;

    // Starts command[0] with `command` (the program first) and waits at most
    // timeoutMs for it to listen. False when it does not: it is stopped
    // then, exitStatus() tells how it ended and `error` why.
    bool start(const std::vector<std::string>& command, Stderr where, std::string& error, int timeoutMs = kStartMs) {
        m_exitStatus = -1;
        m_port = 0;
        if (!m_process.start(command, where, error)) return false;
        return awaitListening(timeoutMs, error);
    }
    // The same with its standard error written to `stderrPath`.
    bool start(const std::vector<std::string>& command, const std::string& stderrPath, std::string& error,
               int timeoutMs = kStartMs) {
        m_exitStatus = -1;
        m_port = 0;
        if (!m_process.start(command, stderrPath, error)) return false;
        return awaitListening(timeoutMs, error);
    }

    // The port it listens on (the one it picked when told port 0).
    uint16_t port() const { return m_port; }
    // How a start that failed ended: the exit status, or -1 when it did not
    // end by itself and was killed.
    int exitStatus() const { return m_exitStatus; }

    // Sends `signal` (none for 0) and waits at most timeoutMs for the end:
    // its exit status, or -1 when it still runs.
    int stop(int signal, int timeoutMs) { return m_process.stop(signal, timeoutMs); }
    void kill() { m_process.kill(); }
    bool running() const { return m_process.running(); }

private:
    bool awaitListening(int timeoutMs, std::string& error) {
        const std::string line = m_process.firstLine(timeoutMs);
        m_process.closeOutput();
        const size_t colon = line.rfind(':');
        if (line.find("listening on") != std::string::npos && colon != std::string::npos) {
            m_port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
            if (m_port != 0) return true;
        }
        // No listening line: it ended (kCannotListen when it cannot listen
        // there) or hangs.
        constexpr int kEndWaitMs = 1000;
        m_exitStatus = m_process.stop(0, kEndWaitMs);
        if (m_exitStatus < 0) m_process.kill();
        error = "the emulator did not listen (exit status " + std::to_string(m_exitStatus) + "): " + line;
        return false;
    }

    ChildProcess m_process;
    uint16_t m_port = 0;
    int m_exitStatus = -1;
};

}  // namespace vxtest
