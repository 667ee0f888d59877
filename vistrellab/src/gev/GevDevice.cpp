/*
 * Drives one device through its registers, from taking control to streaming and release. Open()
 * connects the control channel, claims the control privilege, sets the time-outs and only then
 * starts the heartbeat, which reads back through this object on its own thread. ListDataStreams()
 * builds the stream objects once, and OpenStream() and CloseStream() point a channel at a host
 * port or clear it. Close() ends the heartbeat before it gives the privilege up. Register failures
 * pass to the caller as exceptions, except where a step can do without its value.
 */
#include "gev/GevDevice.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include "gev/GevStream.h"
#include "gev/NetAdditions.h"
#include "log/QxSpdLog.h"

namespace OrvantisStream::Gev {

namespace {

constexpr int kLogInfo = 3;
constexpr int kLogError = 5;

// For example, the port register of channel 2 is 0xD00 + 2 * 0x40 = 0xD80.
uint32_t channelRegister(uint32_t base, int channel) {
    return base + DeviceReg::kChannelStride * static_cast<uint32_t>(channel);
}

}  // namespace

GevDevice::GevDevice(GevInterface* owner, const DiscoveryInfo& info, const Poco::Net::IPAddress& host,
                     std::shared_ptr<GevClock> clock)
    : GvcpControlChannel(clock), m_owner(owner), m_info(info), m_host(host) {
    id = info.deviceId();
    // The heartbeater gets a reference to this object while it is still being built, which holds
    // because no thread runs before Open() calls start().
    m_heartBeater = std::make_shared<GevHeartBeater>(static_cast<HeartbeatTarget&>(*this), m_clock);
    setHeartbeatLink(m_heartBeater);
}

GevDevice::~GevDevice() {
    // The heartbeat thread reads through this object: end it before the
    // control channel goes.
    m_heartBeater->stop();
    // The channel's link is cleared before this object's own reference to the heartbeater goes.
    setHeartbeatLink(nullptr);
    m_heartBeater.reset();
}

uint32_t GevDevice::readOne(uint32_t address) {
    uint32_t value = 0;
    uint16_t count = 1;
    // The count goes in as the number of registers wanted and comes back as the number delivered,
    // so anything but 1 means that value was not filled.
    ReadReg(&address, &value, count);
    if (count != 1) throw Poco::DataException("register read got no value");
    return value;
}

void GevDevice::writeOne(uint32_t address, uint32_t value) {
    const GvcpAddrValPair pair{address, value};
    uint16_t count = 1;
    WriteReg(&pair, count);
}

uint32_t GevDevice::readControlPrivilege() { return readOne(Gvcp::kRegControlPrivilege); }

void GevDevice::writeHostTime(const uint8_t* record, uint32_t length) {
    GvcpControlChannel::WriteMemory(DeviceReg::kHostTime, record, length);
}

void GevDevice::Open() {
    QxSpdLogPrint(kLogInfo, "Open");
    if (m_open) {
        QxSpdLogPrint(kLogError, "device is open");
        throw Poco::IllegalStateException("device opened");
    }
    // The control channel is connected once and kept over Close(), so a later Open() goes straight
    // to the privilege.
    if (!m_controlReady) {
        connectControl(m_host, Poco::Net::SocketAddress(Orvantis::Net::fromInt(m_info.ip), Gvcp::kPort));
        m_controlReady = true;
    }
    // Must come before the heartbeat starts, because the heartbeat reads this same register and
    // takes 0 as a lost device.
    writeOne(Gvcp::kRegControlPrivilege, DeviceReg::kPrivilegeExclusive);

    uint32_t timeoutMs = 0;
    try {
        timeoutMs = readOne(Gvcp::kRegHeartbeatTimeout);
    } catch (const Poco::Exception&) {
        // A device that does not give its time-out can still be opened: 0 is raised to the minimum
        // below. A reading of 300 also becomes 500, while 3000 stays.
        timeoutMs = 0;
    }
    QxSpdLogPrint(kLogInfo, "got device heartbeat timeout %u", timeoutMs);
    if (timeoutMs < kMinHeartbeatTimeoutMs) timeoutMs = kMinHeartbeatTimeoutMs;
    // Clears an allowance left from an earlier session and restarts the activity time as well.
    m_heartBeater->SetPendingAckTime(0);
    m_heartBeater->signal();
    m_heartBeater->SetHeartbeatTimeout(timeoutMs);
    m_heartBeater->signal();

    const uint32_t capability = readOne(DeviceReg::kCapability);
    if (capability & DeviceReg::kCapabilityPendingAck) {
        uint32_t configuration = readOne(DeviceReg::kConfiguration);
        QxSpdLogPrint(kLogInfo, "v = 0x%x\n", configuration);
        // The bit is added to the value just read so that the other configuration bits survive, as
        // in 0x1 becoming 0x3.
        configuration |= DeviceReg::kConfigurationPendingAck;
        QxSpdLogPrint(kLogInfo, "v = 0x%x\n", configuration);
        writeOne(DeviceReg::kConfiguration, configuration);
        m_pendingAckEnabled = true;
    } else {
        m_pendingAckEnabled = false;
    }

    // Comes last, so that the thread's first read finds the privilege taken and the time-out set.
    m_heartBeater->start();
    m_open = true;
}

void GevDevice::Close() {
    QxSpdLogPrint(kLogInfo, "Close");
    if (m_open) {
        // The heartbeat must end before the privilege is written as 0, or its next read would
        // report the device as lost. The release below is sent even when the device was not open.
        m_heartBeater->stop();
        m_open = false;
    }
    writeOne(Gvcp::kRegControlPrivilege, DeviceReg::kPrivilegeNone);
}

void GevDevice::ListDataStreams(std::vector<std::shared_ptr<IStream>>& streams) {
    QxSpdLogPrint(kLogInfo, "ListDataStreams");
    if (!m_streamsListed) {
        // The listed flag is set only after the whole loop, so a failed attempt is repeated by the
        // next call; clearing drops what it had built.
        m_streams.clear();
        const uint32_t count = readOne(DeviceReg::kStreamChannels);
        // Accepts 1 to 512 channels, which also keeps a bad reading from creating a huge number of
        // streams.
        if (count == 0 || count > kMaxStreamChannels) throw Poco::DataException("stream number n error");
        QxSpdLogPrint(kLogInfo, "found %d streams", static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i) {
            const int channel = static_cast<int>(i);
            m_streams.push_back(std::make_shared<GevStream>(*this, "stream-" + std::to_string(i), channel));
        }
        m_streamsListed = true;
    }
    streams = m_streams;
}

void GevDevice::OpenStream(int channel, Poco::Net::DatagramSocket& socket, Poco::Net::IPAddress& deviceAddress,
                           uint32_t& sourcePort) {
    QxSpdLogPrint(kLogInfo, "OpenStream");
    const uint32_t hostIp = Orvantis::Net::toInt(m_host);
    // The socket must already be bound, since its local port is what the device is told to send
    // to.
    const uint32_t hostPort = socket.address().port();
    const uint32_t destinationReg = channelRegister(DeviceReg::kChannelDestination, channel);
    const uint32_t portReg = channelRegister(DeviceReg::kChannelPort, channel);
    writeOne(destinationReg, hostIp);
    writeOne(portReg, hostPort);
    // Both registers are read back after the writes; an address that differs from the host's fails
    // the call.
    const uint32_t ipRead = readOne(destinationReg);
    const uint32_t portRead = readOne(portReg);
    sourcePort = readOne(channelRegister(DeviceReg::kChannelSourcePort, channel));
    deviceAddress = Orvantis::Net::fromInt(m_info.ip);
    QxSpdLogPrint(kLogInfo, "Configure stream %d to host-ip(0x%x), host-port(%u)", channel, hostIp, hostPort);
    QxSpdLogPrint(kLogInfo, "new stream %d host-ip(0x%x), host-port(%u), remote-port(%u)", channel, ipRead, portRead,
                  sourcePort);
    if (ipRead != hostIp) {
        QxSpdLogPrint(kLogError, "config stream ip and port failed");
        throw Poco::IOException("config stream ip and port failed");
    }
}

void GevDevice::CloseStream(int channel) {
    QxSpdLogPrint(kLogInfo, "CloseStream");
    try {
        writeOne(channelRegister(DeviceReg::kChannelPort, channel), 0);
    } catch (...) {
        // a stream channel left pointed at the host is harmless
    }
}

void GevDevice::StartAcquisition() {
    QxSpdLogPrint(kLogInfo, "StartAcquisition");
    writeOne(Gvcp::kRegAcquisition, DeviceReg::kAcquisitionStart);
}

void GevDevice::StopAcquisition() {
    QxSpdLogPrint(kLogInfo, "StopAcquisition");
    writeOne(Gvcp::kRegAcquisition, DeviceReg::kAcquisitionStop);
}

int GevDevice::SetResendEnable(bool enable) {
    if (!enable) {
        // Switching off needs no register access. A refused request to switch on returns -1 and
        // leaves the earlier setting as it was.
        m_resendEnabled = false;
        return 0;
    }
    if (!(readOne(DeviceReg::kCapability) & DeviceReg::kCapabilityResend)) return -1;
    m_resendEnabled = true;
    return 0;
}

void GevDevice::updateStatics() {
    // The totals are rebuilt from zero on each call, so repeated calls do not add up twice. Before
    // the streams are listed they are all 0.
    packetsReceived = packetsLost = framesDelivered = framesDropped = 0;
    for (const auto& stream : m_streams) {
        const auto* gev = dynamic_cast<const GevStream*>(stream.get());
        if (!gev) continue;
        packetsReceived += gev->packetsReceived;
        packetsLost += gev->packetsLost;
        framesDelivered += gev->framesDelivered;
        framesDropped += gev->framesDropped;
    }
}

}  // namespace OrvantisStream::Gev
