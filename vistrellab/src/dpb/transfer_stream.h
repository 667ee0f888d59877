// The byte stream a USB/TCP camera is reached over. Two kinds: the USB bulk
// stream (libusb_stream) and the TCP stream (tcp_stream).
//
// One thread reads a stream at a time; writers hold the receive controller's
// stream lock. Destroying a stream does not close it: its owner closes it.
#pragma once

#include <string>

namespace orvantis {

class ITransferStream {
public:
    virtual ~ITransferStream() = default;

    // The text that identifies the stream: the IP text for TCP, the device
    // id text (serial number or 1-based position) for USB.
    virtual std::string GetStreamID() = 0;
    // 0 when the stream is usable afterwards, non-zero on failure.
    virtual int Open() = 0;
    // Writes all bytes; the byte count, or 0 and below on failure.
    virtual int Send(const char* data, int len) = 0;
    // 0 to len bytes into buf; 0 when nothing arrived within the stream's
    // wait; negative for a transport error.
    virtual int Receive(char* buf, int len) = 0;
    virtual void set_timeout(int ms) = 0;
    virtual int get_timeout() = 0;
    // USB bus number and device address (0 for TCP).
    virtual int get_bus() = 0;
    virtual int get_addr() = 0;
    // Looks the device up again and refreshes bus and address; always 0.
    virtual int update_bus_addr() = 0;
    // Closes the connection; always 0.
    virtual int Close() { return 0; }
};

}  // namespace orvantis
