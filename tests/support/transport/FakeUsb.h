// A stand-in for the libusb calls of the USB stream: fake devices with
// descriptors, string descriptors and bulk endpoints whose bytes go to a
// backend (a recorder, or the emulator core in-process). The USB stream's
// tests and the USB/TCP interface's tests enumerate cameras through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dpb/usb_api.h"

namespace vxtest {

// Where the bulk endpoints' bytes go.
class FakeUsbBackend {
public:
    virtual ~FakeUsbBackend() = default;
    // Bytes written to the OUT endpoint; false fails the transfer.
    virtual bool write(const uint8_t* data, int len) = 0;
    // Up to len bytes for the IN endpoint; 0 when nothing came within the
    // time-out; negative for a broken device.
    virtual int read(uint8_t* data, int len, unsigned timeoutMs) = 0;
};

// Records writes; reads serve queued bytes.
class RecordingBackend : public FakeUsbBackend {
public:
    bool write(const uint8_t* data, int len) override;
    int read(uint8_t* data, int len, unsigned timeoutMs) override;
    void queue(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> written() const;

private:
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_written;
    std::vector<uint8_t> m_queued;
};

struct FakeEndpoint {
    uint8_t address;     // bit 7 set: IN
    uint8_t attributes;  // 2: bulk, 3: interrupt
    uint16_t maxPacket;
};

struct FakeInterface {
    uint8_t number = 0;
    uint8_t protocol = 0;
    std::vector<FakeEndpoint> endpoints;
};

struct FakeUsbDevice {
    uint16_t vendor = 0x04B4;
    uint16_t product = 0x1003;
    uint8_t bus = 1;
    uint8_t address = 1;
    std::string serial;  // empty with serialReadable false: unreadable
    bool serialReadable = true;
    bool configured = true;
    std::vector<FakeInterface> interfaces;
    std::shared_ptr<FakeUsbBackend> backend;

    // Observations.
    int opens = 0;
    int closes = 0;
    std::vector<int> claimed;
    std::vector<int> outTransfers;  // lengths of OUT transfers
    std::vector<int> inTransfers;   // lengths asked for on the IN endpoint
};

// A camera with one interface of two bulk endpoints.
FakeUsbDevice usbCamera(const std::string& serial, uint8_t address, uint16_t maxPacket = 512,
                        std::shared_ptr<FakeUsbBackend> backend = std::make_shared<RecordingBackend>());

// Installs the stand-in table for its lifetime; the device list is
// `devices` (read and updated through it).
class FakeUsb {
public:
    explicit FakeUsb(std::vector<FakeUsbDevice> devices);
    ~FakeUsb();
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    FakeUsbDevice& device(size_t i) { return m_devices[i]; }
    std::mutex& mutex() { return m_mutex; }
    int openHandles() const;

    static FakeUsb* current();

private:
    friend struct FakeUsbCalls;
    std::vector<FakeUsbDevice> m_devices;
    std::mutex m_mutex;
    int m_handles = 0;
};

}  // namespace vxtest
