// Helpers for the SDK log tests: a fresh log per test, temporary folders,
// bounded waits for the asynchronous worker, standard-output capture and
// loopback log-server listeners.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "context/QxContext.h"

namespace vxlogtest {

// The line pattern the SDK uses by default.
extern const char* const kDefaultPattern;

// How long a test waits for the worker before it gives up.
constexpr std::chrono::seconds kWait{10};

using vxtest::readFile;
using vxtest::TempDir;
std::vector<std::string> splitLines(const std::string& text);

// Asks the log to flush and polls pred until it holds or the wait ends.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = kWait);

// True once the file holds needle (after flush requests).
bool waitForFileText(const std::string& path, const std::string& needle);

// One line written with the default pattern, split into its fields.
struct ParsedLine {
    std::string level;    // level name without padding
    std::string message;  // everything after the level field
};
std::optional<ParsedLine> parseDefaultLine(const std::string& line);

// The parsed lines of a file (lines that do not parse are kept with an empty
// level and the raw line as message, so tests can see them).
std::vector<ParsedLine> parsedLines(const std::string& text);

// A plain file output at trace added after the outputs under test. Because
// one worker writes all outputs in order and a flush walks the outputs in
// list order, once a marker is on disk in the probe every earlier line has
// been written to the outputs before it.
class Probe {
public:
    explicit Probe(const TempDir& dir, const std::string& name = "probe.log");
    void drain();  // prints a unique marker and waits for it (fails the test on time-out)
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_count = 0;
};

// Redirects the process's standard output (file descriptor 1) into a
// temporary file while it lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string text() const;
    // Waits until the captured text holds needle.
    bool waitFor(const std::string& needle) const;
    // Puts standard output back; text() stays readable.
    void stop();

private:
    std::string m_path;
    int m_saved = -1;
};

// Fixture: a freshly started log with the default pattern and the console
// switched off, so tests see only their own outputs.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TempDir m_dir;
};

// Fixture: as LogFixture, with a context for the log-control calls. The
// context's start turns the console back on; it is switched off again.
class ContextLogFixture : public LogFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<orvantis::QxContext> m_ctx;
};

// Loopback listeners, bounded in every wait.
class UdpListener {
public:
    UdpListener();                        // binds 127.0.0.1 on a free port
    explicit UdpListener(uint16_t port);  // binds 127.0.0.1:port
    ~UdpListener();
    uint16_t port() const { return m_port; }
    bool ok() const { return m_fd >= 0; }
    // Next datagram, or nothing when none arrives within limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit = kWait);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class TcpListener {
public:
    // receiveBuffer, when not 0, sets the receive buffer of the connections
    // it accepts (small, so that a server that does not read fills up soon).
    explicit TcpListener(int backlog = 4, uint16_t port = 0, int receiveBuffer = 0);
    ~TcpListener();
    uint16_t port() const { return m_port; }
    bool ok() const { return m_fd >= 0; }
    // Accepts one pending connection within limit; false on time-out.
    bool accept(std::chrono::milliseconds limit = kWait);
    // Reads from the accepted connection until the data holds needle (asking
    // the log to flush meanwhile) or the wait ends; returns all data read.
    std::string readUntil(const std::string& needle, std::chrono::milliseconds limit = kWait);
    void closeConnection();
    int listenFd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    std::string m_data;
};

// A loopback port on which nothing listens (bound once, then released).
uint16_t unusedTcpPort();

}  // namespace vxlogtest
