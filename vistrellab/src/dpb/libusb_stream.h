// USB bulk stream to a camera (vendor 0x04B4, product 0x1003) through
// libusb-1.0's default context: one interface with a bulk IN and a bulk OUT
// endpoint; writes in pieces of at most 4096 bytes, reads through a buffer of
// one bulk packet.
//
// A stream is named by an id text: 12 characters are a serial number, any
// other text a decimal 1-based position among the attached cameras (at most
// nine are counted).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dpb/transfer_stream.h"

struct libusb_device;
struct libusb_device_handle;

namespace orvantis {

inline constexpr uint16_t kUsbVendorId = 0x04B4;
inline constexpr uint16_t kUsbProductId = 0x1003;

// One open device.
struct usb_handle {
    libusb_device* device = nullptr;  // with one reference held while open
    libusb_device_handle* deviceHandle = nullptr;
    int interface = 0;  // the claimed interface number
    uint8_t bus = 0;
    uint8_t address = 0;
    // Zero-length packets: sent after a write whose length is a multiple of
    // the OUT endpoint's packet size, on interfaces of protocol 1.
    int zlp = 0;
    int outPacketSize = 0;
    uint8_t inEndpoint = 0;
    uint8_t outEndpoint = 0;
    // Receive chunk: the bulk IN endpoint's max packet size.
    int chunkSize = 0;
};

class libusb_stream : public ITransferStream {
public:
    static constexpr int kRxBufferSize = 1024;
    static constexpr int kWritePiece = 4096;
    static constexpr unsigned kWriteTimeoutMs = 100;
    static constexpr int kMaxPositions = 9;

    explicit libusb_stream(const std::string& id);
    ~libusb_stream() override;
    libusb_stream(const libusb_stream&) = delete;
    libusb_stream& operator=(const libusb_stream&) = delete;

    std::string GetStreamID() override;
    int Open() override;
    int Send(const char* data, int len) override;
    int Receive(char* buf, int len) override;
    void set_timeout(int ms) override;
    int get_timeout() override;
    int get_bus() override;
    int get_addr() override;
    int update_bus_addr() override;
    int Close() override;

    // The receive chunk size of this stream's device (0 until found).
    int chunk_size() const;

    class stream_impl;

private:
    std::string m_id;
    std::unique_ptr<stream_impl> m_impl;
};

// Serial number of a matching device (room for 128 bytes): 1 and the text;
// -1 not a camera or not openable; -2 serial unreadable.
int get_sn(libusb_device* device, char* serial);

}  // namespace orvantis
