// The image stream of one stream channel of a network device. For now a
// shell: its bound socket, name, channel index and counters, opened and
// closed through the device; image reception comes later.
#pragma once

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <string>

#include "gev/GevInterfaces.h"

namespace OrvantisStream::Gev {

class GevDevice;

class GevStream : public IStream {
public:
    GevStream(GevDevice& device, std::string streamName, int channel);
    ~GevStream() override;

    // Binds the socket to the device's host address (once) and points the
    // channel at it.
    void Open(bool resend) override;
    void Close() override;
    uint32_t GetPayloadSize() override { return 0; }
    int ReceiveImage(uint32_t imageSize) override;
    void GetNextImage(uint8_t* buffer, uint32_t bufferSize, FrameInfo& info) override;
    void GetNextImageInfo(FrameInfo& info) override;
    void DropNextImage() override {}
    void DropFirstImage() override {}

    int channel() const { return m_channel; }
    bool isOpen() const { return m_open; }
    const Poco::Net::DatagramSocket& socket() const { return m_socket; }
    const Poco::Net::IPAddress& deviceAddress() const { return m_deviceAddress; }
    uint32_t sourcePort() const { return m_sourcePort; }

    uint64_t packetsReceived = 0;
    uint64_t packetsLost = 0;
    uint64_t framesDelivered = 0;
    uint64_t framesDropped = 0;

private:
    GevDevice& m_device;
    int m_channel;
    Poco::Net::DatagramSocket m_socket;
    bool m_bound = false;
    bool m_open = false;
    bool m_resend = false;
    Poco::Net::IPAddress m_deviceAddress{Poco::Net::IPAddress::IPv4};
    uint32_t m_sourcePort = 0;
};

}  // namespace OrvantisStream::Gev
