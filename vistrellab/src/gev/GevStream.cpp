#include "gev/GevStream.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include <utility>

#include "gev/GevDevice.h"

namespace OrvantisStream::Gev {

namespace {
constexpr int kNothingReady = 0;
}

GevStream::GevStream(GevDevice& device, std::string streamName, int channel)
    : m_device(device), m_channel(channel), m_socket(Poco::Net::SocketAddress::IPv4) {
    name = std::move(streamName);
}

GevStream::~GevStream() = default;

void GevStream::Open(bool resend) {
    if (!m_bound) {
        m_socket.bind(Poco::Net::SocketAddress(m_device.hostAddress(), 0));
        m_bound = true;
    }
    m_device.OpenStream(m_channel, m_socket, m_deviceAddress, m_sourcePort);
    m_resend = resend;
    m_open = true;
}

void GevStream::Close() {
    m_device.CloseStream(m_channel);
    m_open = false;
}

int GevStream::ReceiveImage(uint32_t) { return kNothingReady; }

void GevStream::GetNextImage(uint8_t*, uint32_t, FrameInfo&) {
    throw Poco::NotImplementedException("stream reception");
}

void GevStream::GetNextImageInfo(FrameInfo&) { throw Poco::NotImplementedException("stream reception"); }

}  // namespace OrvantisStream::Gev
