/*
 * Sends one GVCP command per operation from a fresh UDP socket, then gathers answers in a timed
 * loop that hands every readable datagram to the caller's lambda. Discovery answers pass a size
 * and code check, are parsed into a DiscoveryInfo and become devices through makeDevice.
 * UpdateDevices collects its finds aside, swaps them in through setListed and then runs
 * UpdateInvalidDevices, which reads that new list to skip devices already in it. setListed is the
 * one place that changes the list, so m_listed and m_devices stay in step. TryConnect and ForceIP
 * leave the list alone.
 */
#include "gev/GevInterface.h"

#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "gev/GevDevice.h"
#include "gev/GvcpPacket.h"
#include "gev/NetAdditions.h"
#include "log/QxSpdLog.h"

namespace OrvantisStream::Gev {

namespace {

constexpr int kLogInfo = 3;
constexpr int kLogError = 5;
constexpr int64_t kMicrosPerMilli = 1000;

// A field may fill its whole width without a closing zero, so the length is capped at size: a
// 16-byte serial without a zero gives 16 characters.
std::string fieldText(const uint8_t* ack, std::size_t offset, std::size_t size) {
    const char* begin = reinterpret_cast<const char*>(ack + offset);
    return std::string(begin, strnlen(begin, size));
}

// Clamps before multiplying so that the product fits int64_t: 2000 ms gives 2000000, and anything
// above 9223372036854775 ms is cut to that. The all-ones window is caught first, or it would
// become the longest wait instead of half a second.
int64_t windowMicros(uint64_t windowMs) {
    if (windowMs == Discovery::kAllOnesWindow) return Discovery::kAllOnesWindowMicros;
    constexpr uint64_t kLongestMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / kMicrosPerMilli);
    return static_cast<int64_t>(std::min(windowMs, kLongestMs)) * kMicrosPerMilli;
}

GvcpPacket discoveryCommand() {
    GvcpPacket cmd;
    cmd.setCommand(Gvcp::kFlagAckRequired, Gvcp::kDiscoveryCmd, 0, Discovery::kRequestId);
    return cmd;
}

// The command has no payload, so the header is the whole datagram and true means all of it was
// sent. Socket errors leave as POCO exceptions.
bool sendDiscovery(Poco::Net::DatagramSocket& socket, const Poco::Net::SocketAddress& to) {
    const GvcpPacket cmd = discoveryCommand();
    return socket.sendTo(cmd.bytes, static_cast<int>(Gvcp::kHeaderSize), to) == static_cast<int>(Gvcp::kHeaderSize);
}

void logShort(const char* prefix, int got, std::size_t wanted, const GvcpPacket& packet) {
    QxSpdLogPrint(kLogError, "%sDiscovery packet size wrong %d/%d, type(0x%x) cmd(0x%x) length(%d) id(%d)", prefix, got,
                  static_cast<int>(wanted), packet.status(), packet.code(), packet.length(), packet.id());
}

void logFound(const DiscoveryInfo& info) {
    QxSpdLogPrint(kLogInfo, "Found device: %s, %s, %s", info.ipText().c_str(), info.serial.c_str(),
                  info.manufacturer.c_str());
}

// Reads one datagram's first acknowledge bytes; true when it is a whole
// discovery acknowledge.
bool receiveDiscoveryAck(Poco::Net::DatagramSocket& socket, GvcpPacket& packet, const char* logPrefix) {
    // A short datagram fills only part of the buffer, and logShort still reads the header fields
    // from it.
    packet.clear();
    Poco::Net::SocketAddress from;
    const int n = socket.receiveFrom(packet.bytes, static_cast<int>(Discovery::kAckSize), from);
    // parseDiscoveryAck copies kAckSize bytes without a check of its own, so a datagram of 255
    // bytes is logged and dropped here.
    if (n < static_cast<int>(Discovery::kAckSize)) {
        logShort(logPrefix, n, Discovery::kAckSize, packet);
        return false;
    }
    return packet.code() == Gvcp::kDiscoveryAck;
}

}  // namespace

std::string DiscoveryInfo::ipText() const { return Orvantis::Net::fromInt(ip).toString(); }

// Both searches rely on this form: UpdateDevices compares the whole id, UpdateInvalidDevices the
// part from the # on. A device that changes its address therefore counts as a new one.
std::string DiscoveryInfo::deviceId() const { return serial + "#" + ipText(); }

// The caller must supply at least kAckSize readable bytes. Numbers are read through a packet copy,
// texts straight from the given buffer.
DiscoveryInfo parseDiscoveryAck(const uint8_t* ack) {
    GvcpPacket p;
    std::memcpy(p.bytes, ack, Discovery::kAckSize);
    DiscoveryInfo info;
    info.versionMajor = p.u16(Discovery::kVersionMajorOffset);
    info.versionMinor = p.u16(Discovery::kVersionMinorOffset);
    info.deviceMode = p.u32(Discovery::kDeviceModeOffset);
    // Widened before the shift, since 16 bits cannot be moved up by 32: high 0x0011 and low
    // 0x22334455 give 0x001122334455.
    info.mac = (uint64_t{p.u16(Discovery::kMacHighOffset)} << 32) | p.u32(Discovery::kMacLowOffset);
    info.ipConfigOptions = p.u32(Discovery::kIpConfigOptionsOffset);
    info.ipConfigCurrent = p.u32(Discovery::kIpConfigCurrentOffset);
    info.ip = p.u32(Discovery::kIpOffset);
    info.mask = p.u32(Discovery::kMaskOffset);
    info.gateway = p.u32(Discovery::kGatewayOffset);
    info.manufacturer = fieldText(ack, Discovery::kManufacturerOffset, Discovery::kNameBytes);
    info.model = fieldText(ack, Discovery::kModelOffset, Discovery::kNameBytes);
    info.deviceVersion = fieldText(ack, Discovery::kDeviceVersionOffset, Discovery::kNameBytes);
    info.makerInfo = fieldText(ack, Discovery::kMakerInfoOffset, Discovery::kMakerInfoBytes);
    info.serial = fieldText(ack, Discovery::kSerialOffset, Discovery::kSerialBytes);
    info.userName = fieldText(ack, Discovery::kUserNameOffset, Discovery::kUserNameBytes);
    return info;
}

GevInterface::GevInterface(std::string name, std::vector<std::shared_ptr<IDevice>> devices,
                           const Poco::Net::NetworkInterface& adapter, std::shared_ptr<GevClock> clock,
                           DeviceFactory factory)
    : m_adapter(adapter), m_clock(clock ? std::move(clock) : GevClock::system()), m_factory(std::move(factory)) {
    this->name = std::move(name);
    // The first IPv4 entry supplies host, mask and broadcast address together, so the three belong
    // to one subnet. An adapter without IPv4 leaves them at their defaults.
    for (const auto& entry : m_adapter.addressList()) {
        const Poco::Net::IPAddress& address = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
        if (address.family() != Poco::Net::IPAddress::IPv4) continue;
        m_host = address;
        m_mask = entry.get<Poco::Net::NetworkInterface::SUBNET_MASK>();
        m_broadcast = entry.get<Poco::Net::NetworkInterface::BROADCAST_ADDRESS>();
        break;
    }
    std::vector<Listed> listed;
    // Devices given from outside start with an empty discovery record, which infoOf returns for
    // them.
    for (auto& device : devices) listed.push_back({std::move(device), {}});
    setListed(std::move(listed));
}

GevInterface::~GevInterface() = default;

// The reference is to the live vector, which setListed clears and refills. Copy the shared
// pointers to keep devices across a search.
const std::vector<std::shared_ptr<IDevice>>& GevInterface::GetDevices() const { return m_devices; }

void GevInterface::ClearDevices() { setListed({}); }

// Matches the object itself, not its id. The pointer leads into m_listed and ends with the next
// change of the list.
const DiscoveryInfo* GevInterface::infoOf(const IDevice& device) const {
    for (const Listed& l : m_listed) {
        if (l.device.get() == &device) return &l.info;
    }
    return nullptr;
}

void GevInterface::setListed(std::vector<Listed> listed) {
    m_listed = std::move(listed);
    m_devices.clear();
    for (const Listed& l : m_listed) m_devices.push_back(l.device);
}

Poco::Net::DatagramSocket GevInterface::openSocket(bool broadcast) const {
    Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress::IPv4);
    socket.bind(Poco::Net::SocketAddress(m_host, 0));
    // Without this option the system refuses to send to a broadcast address.
    if (broadcast) socket.setBroadcast(true);
    return socket;
}

void GevInterface::listen(Poco::Net::DatagramSocket& socket, int64_t windowMicros,
                          const std::function<bool()>& onDatagram) const {
    // The deadline is fixed once, so answers do not prolong the wait: with a window of 500000 and
    // a datagram after 200000, the next wait gets 300000. A window of 0 waits for nothing. The
    // callback has to consume its datagram, or the socket stays readable and the loop spins.
    const int64_t deadline = m_clock->nowMicros() + windowMicros;
    for (int64_t left = windowMicros; left > 0; left = deadline - m_clock->nowMicros()) {
        if (m_clock->waitReadable(socket, left) && onDatagram()) return;
    }
}

std::shared_ptr<IDevice> GevInterface::makeDevice(const DiscoveryInfo& info) {
    if (m_factory) return m_factory(info, m_host);
    return std::make_shared<GevDevice>(this, info, m_host, m_clock);
}

void GevInterface::UpdateDevices(uint64_t windowMs) {
    QxSpdLogPrint(kLogInfo, "iface %s update devices with local host ip %s", name.c_str(), m_host.toString().c_str());
    Poco::Net::DatagramSocket socket = openSocket(true);
    // A command not fully sent leaves the previous list as it was.
    if (!sendDiscovery(socket, Poco::Net::SocketAddress(m_broadcast, Gvcp::kPort))) return;

    std::vector<Listed> found;
    listen(socket, windowMicros(windowMs), [&] {
        try {
            GvcpPacket packet;
            if (!receiveDiscoveryAck(socket, packet, "")) return false;
            const DiscoveryInfo info = parseDiscoveryAck(packet.bytes);
            logFound(info);
            const std::string id = info.deviceId();
            // m_listed still holds the previous list during the wait, which lets a device found
            // again keep its object and its earlier record. The maker is tested only for devices
            // not found there.
            const auto kept = std::find_if(m_listed.begin(), m_listed.end(), [&](const Listed& l) {
                return l.device->id == id && l.info.model == info.model;
            });
            if (kept != m_listed.end()) {
                found.push_back(*kept);
            } else if (info.manufacturer == Discovery::kMaker) {
                found.push_back({makeDevice(info), info});
            }
        } catch (...) {
            // One bad datagram does not end the search.
        }
        // Several devices can answer one broadcast, so the search uses its full window.
        return false;
    });
    // Must come before the second search, which checks its answers against m_listed.
    setListed(std::move(found));

    // A call with 1000 ms thus waits 1000 and then 500; the all-ones window waits half a second
    // twice.
    try {
        // The all-ones window stands for the short default in both searches.
        UpdateInvalidDevices(windowMs == Discovery::kAllOnesWindow ? windowMs : windowMs / 2);
    } catch (...) {
        // The second search only adds; its failures leave the list as found.
    }
}

void GevInterface::UpdateInvalidDevices(uint64_t windowMs) {
    const uint32_t mask = Orvantis::Net::toInt(m_mask);
    const uint32_t host = Orvantis::Net::toInt(m_host);
    Poco::Net::DatagramSocket socket = openSocket(true);
    // The all-ones address is not tied to a subnet, so it also reaches devices on the link whose
    // address does not fit the adapter's.
    const Poco::Net::SocketAddress allOnes(Poco::Net::IPAddress::broadcast(), Gvcp::kSecondSearchPort);
    if (!sendDiscovery(socket, allOnes)) return;

    std::vector<Listed> found;
    listen(socket, windowMicros(windowMs), [&] {
        GvcpPacket packet;
        if (!receiveDiscoveryAck(socket, packet, "bc ")) return false;
        DiscoveryInfo info = parseDiscoveryAck(packet.bytes);
        if (info.manufacturer != Discovery::kMaker) return false;
        // Only devices in the host's subnet are looked up in the list; with mask 0xFFFFFF00 the
        // first three address bytes must agree.
        if ((info.ip & mask) == (host & mask)) {
            const std::string ip = info.ipText();
            const bool listed = std::any_of(m_listed.begin(), m_listed.end(), [&](const Listed& l) {
                // The # stops an address beginning with 10 from matching the tail of one beginning
                // with 110.
                return l.device->id.size() > ip.size() && l.device->id.ends_with("#" + ip);
            });
            if (listed) return false;
        }
        logFound(info);
        // Set before makeDevice so that the device and its record both get the substitute name.
        if (info.model.empty()) info.model = Discovery::kInvalidModel;
        found.push_back({makeDevice(info), info});
        return false;
    });

    // The list changes only here, after the wait, so an exception on the way leaves it untouched.
    std::vector<Listed> listed = m_listed;
    listed.insert(listed.end(), found.begin(), found.end());
    setListed(std::move(listed));
}

std::shared_ptr<IDevice> GevInterface::TryConnect(const std::string& address) {
    QxSpdLogPrint(kLogInfo, "iface %s update devices with local host ip %s", name.c_str(), m_host.toString().c_str());
    const Poco::Net::SocketAddress target(address, Gvcp::kPort);
    Poco::Net::DatagramSocket socket = openSocket(false);
    if (!sendDiscovery(socket, target)) return {};

    std::shared_ptr<IDevice> device;
    listen(socket, Discovery::kTryConnectMicros, [&] {
        try {
            GvcpPacket packet;
            if (!receiveDiscoveryAck(socket, packet, "")) return false;
            const DiscoveryInfo info = parseDiscoveryAck(packet.bytes);
            // Compares the address stated inside the acknowledge, not the sender's. The text must
            // be written as ipText writes it; a host name never matches and runs out the window.
            if (info.ipText() != address) return false;
            logFound(info);
            // Any maker is accepted here, unlike in the searches. If this throws, the wait goes on
            // and the result stays empty.
            device = makeDevice(info);
            return true;
        } catch (...) {
            return false;
        }
    });
    return device;
}

int GevInterface::ForceIP(uint64_t mac, uint32_t ip, uint32_t mask, uint32_t gateway) {
    QxSpdLogPrint(kLogInfo, "iface %s force ip through local host ip %s", name.c_str(), m_host.toString().c_str());
    GvcpPacket cmd;
    cmd.setCommand(Discovery::kForceIpFlag, Gvcp::kForceIpCmd, Discovery::kForceIpLength, Discovery::kForceIpRequestId);
    // The MAC is split into its upper 16 and lower 32 bits: 0x001122334455 gives 0x0011 and
    // 0x22334455. Bits above 48 are dropped.
    cmd.setU16(Discovery::kForceIpMacHighOffset, static_cast<uint16_t>(mac >> 32));
    cmd.setU32(Discovery::kForceIpMacLowOffset, static_cast<uint32_t>(mac));
    cmd.setU32(Discovery::kForceIpAddressOffset, ip);
    cmd.setU32(Discovery::kForceIpMaskOffset, mask);
    cmd.setU32(Discovery::kForceIpGatewayOffset, gateway);

    Poco::Net::DatagramSocket socket = openSocket(true);
    // The target is picked by MAC and may sit in another subnet, so the command goes to everyone.
    const Poco::Net::SocketAddress allOnes(Poco::Net::IPAddress::broadcast(), Gvcp::kPort);
    if (socket.sendTo(cmd.bytes, static_cast<int>(Discovery::kForceIpSize), allOnes) !=
        static_cast<int>(Discovery::kForceIpSize)) {
        return Discovery::kForceIpFailed;
    }
    if (ip == 0) return Discovery::kForceIpOk;

    // Stays the result unless a matching acknowledge arrives in time.
    int result = Discovery::kForceIpNoAck;
    listen(socket, Discovery::kForceIpMicros, [&] {
        try {
            GvcpPacket ack;
            Poco::Net::SocketAddress from;
            // The header alone holds the status, code and id that are checked below.
            const int n = socket.receiveFrom(ack.bytes, static_cast<int>(Gvcp::kHeaderSize), from);
            if (n < static_cast<int>(Gvcp::kHeaderSize)) {
                logShort("", n, Gvcp::kHeaderSize, ack);
                return false;
            }
            // Unrelated answers are skipped without ending the wait.
            if (ack.id() != Discovery::kForceIpRequestId || ack.code() != Gvcp::kForceIpAck) return false;
            QxSpdLogPrint(kLogInfo, "Got forceIP ack, err(0x%x)", ack.status());
            // The device must already answer from its new address; a success status from any other
            // sender counts as failed.
            const bool fromTarget = from.host() == Orvantis::Net::fromInt(ip);
            result =
                ack.status() == Gvcp::kStatusSuccess && fromTarget ? Discovery::kForceIpOk : Discovery::kForceIpFailed;
            return true;
        } catch (...) {
            return false;
        }
    });
    return result;
}

}  // namespace OrvantisStream::Gev
