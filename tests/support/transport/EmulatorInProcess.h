// The camera emulator's core run inside the test process, and the ways the
// SDK's transports reach it: a transfer stream over its in-memory pipe, a
// backend for the USB stand-in's bulk endpoints, and a loopback TCP server.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "FakeUsb.h"
#include "TestStream.h"
#include "emulator_core.h"

namespace vxtest {

// The emulator's configuration with the shipped descriptor loaded and its
// log lines dropped.
dpbemu::EmulatorConfig shippedEmulatorConfig();

// A transfer stream over the emulator's in-memory pipe: reads wait up to
// 100 ms like the TCP stream; a closed pipe reads as a transport error.
// Opening it again after a close starts a new session on a fresh pipe.
class PipeStream : public TestStream {
public:
    explicit PipeStream(dpbemu::InProcessEmulator& emulator) : m_emulator(emulator) {}
    std::string GetStreamID() override { return "pipe"; }
    int Open() override;
    int Send(const char* data, int len) override;
    int Receive(char* buf, int len) override;
    int Close() override;

private:
    dpbemu::InProcessEmulator& m_emulator;
    bool m_open = false;
    bool m_needsReconnect = false;
};

// The emulator on the USB stand-in's bulk endpoints: a read with time-out 0
// waits without limit, as libusb's does.
class EmulatorUsbBackend : public FakeUsbBackend {
public:
    explicit EmulatorUsbBackend(dpbemu::EmulatorConfig config) : emulator(std::move(config)) {}
    bool write(const uint8_t* data, int len) override;
    int read(uint8_t* data, int len, unsigned timeoutMs) override;

    dpbemu::InProcessEmulator emulator;
};

// The host side of a connected TCP socket as a byte pipe (it does not own
// the socket).
class SocketPipe : public dpbemu::BytePipe {
public:
    explicit SocketPipe(int fd) : m_fd(fd) {}
    int read(uint8_t* buffer, size_t len, int timeoutMs) override;
    bool write(const uint8_t* data, size_t len) override;
    void close() override;

private:
    int m_fd;
};

// Serves the emulator core over TCP on 127.0.0.1 (a free port), one client
// at a time, on a thread of its own.
class TcpEmulatorServer {
public:
    explicit TcpEmulatorServer(dpbemu::EmulatorConfig config);
    ~TcpEmulatorServer();
    dpbemu::EmulatorCore& core() { return m_core; }
    uint16_t port() const { return m_port; }
    bool ok() const { return m_listen >= 0; }
    // Waits for the number of sessions that have ended.
    bool waitSessionsEnded(int n, int timeoutMs);

private:
    void serve();
    dpbemu::EmulatorCore m_core;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_ended{0};
    std::thread m_thread;
};

}  // namespace vxtest
