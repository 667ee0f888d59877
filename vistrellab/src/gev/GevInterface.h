// Finding GigE Vision devices from one host adapter: the discovery search on
// the adapter's subnet broadcast address (maker's devices only), a second
// search to the all-ones address on the second-search port for devices the
// first one cannot see, asking one IP address directly (TryConnect), and
// giving a device a new IP address by its MAC address (ForceIP).
//
// Every operation binds a UDP socket of its own to the adapter's first IPv4
// address (any free port) for the one call. Search windows are measured on
// the injectable GevClock. The interface takes no lock: one thread at a time
// updates, clears or reads the device list.
#pragma once

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gev/GevClock.h"
#include "gev/GevDiscoveryInfo.h"
#include "gev/GevInterfaces.h"

namespace OrvantisStream::Gev {

namespace Discovery {

// A discovery acknowledge is read as exactly this many bytes.
inline constexpr std::size_t kAckSize = 256;
inline constexpr uint16_t kRequestId = 0x8000;

// Field offsets of a discovery acknowledge (header included).
inline constexpr std::size_t kVersionMajorOffset = 8;
inline constexpr std::size_t kVersionMinorOffset = 10;
inline constexpr std::size_t kDeviceModeOffset = 12;
inline constexpr std::size_t kMacHighOffset = 18;
inline constexpr std::size_t kMacLowOffset = 20;
inline constexpr std::size_t kIpConfigOptionsOffset = 24;
inline constexpr std::size_t kIpConfigCurrentOffset = 28;
inline constexpr std::size_t kIpOffset = 44;
inline constexpr std::size_t kMaskOffset = 60;
inline constexpr std::size_t kGatewayOffset = 76;
inline constexpr std::size_t kManufacturerOffset = 80;
inline constexpr std::size_t kModelOffset = 112;
inline constexpr std::size_t kDeviceVersionOffset = 144;
inline constexpr std::size_t kMakerInfoOffset = 176;
inline constexpr std::size_t kSerialOffset = 224;
inline constexpr std::size_t kUserNameOffset = 240;
inline constexpr std::size_t kNameBytes = 32;
inline constexpr std::size_t kMakerInfoBytes = 48;
inline constexpr std::size_t kSerialBytes = 16;
inline constexpr std::size_t kUserNameBytes = 16;

// Force IP command and its acknowledge.
inline constexpr std::size_t kForceIpSize = 64;
inline constexpr uint16_t kForceIpLength = kForceIpSize - 8;
inline constexpr uint16_t kForceIpRequestId = 0x2328;
inline constexpr uint8_t kForceIpFlag = 0x11;
inline constexpr std::size_t kForceIpMacHighOffset = 10;
inline constexpr std::size_t kForceIpMacLowOffset = 12;
inline constexpr std::size_t kForceIpAddressOffset = 28;
inline constexpr std::size_t kForceIpMaskOffset = 44;
inline constexpr std::size_t kForceIpGatewayOffset = 60;

// The only maker whose devices the first search lists.
inline constexpr const char* kMaker = "Orvantis";
// Model name given to a second-search device that reports none.
inline constexpr const char* kInvalidModel = "InvalidNetCam";

// Windows: milliseconds of the callers, the all-ones window, TryConnect's
// and ForceIP's waits.
inline constexpr uint64_t kAllOnesWindow = ~uint64_t{0};
inline constexpr int64_t kAllOnesWindowMicros = 500000;
inline constexpr int64_t kTryConnectMicros = 1000000;
inline constexpr int64_t kForceIpMicros = 500000;

// ForceIP results.
inline constexpr int kForceIpOk = 0;
inline constexpr int kForceIpFailed = -1;
inline constexpr int kForceIpNoAck = -2;

}  // namespace Discovery

// Reads the fields of a 256-byte discovery acknowledge.
DiscoveryInfo parseDiscoveryAck(const uint8_t* ack);

// Makes the device object of an acknowledge, talking from `host`.
using DeviceFactory =
    std::function<std::shared_ptr<IDevice>(const DiscoveryInfo& info, const Poco::Net::IPAddress& host)>;

class GevInterface : public IInterface {
public:
    // `clock` and `factory` may be empty: the system clock, and a GevDevice
    // of this interface on that clock.
    GevInterface(std::string name, std::vector<std::shared_ptr<IDevice>> devices,
                 const Poco::Net::NetworkInterface& adapter, std::shared_ptr<GevClock> clock = {},
                 DeviceFactory factory = {});
    ~GevInterface() override;

    // First search for `windowMs`, then the second search for half of it.
    // Devices found again (same id and model) stay the same objects.
    void UpdateDevices(uint64_t windowMs) override;
    const std::vector<std::shared_ptr<IDevice>>& GetDevices() const override;
    void ClearDevices() override;
    // The device answering from exactly `address` (dotted text, compared as
    // text), not put into the list; empty when none answered within 1 s.
    virtual std::shared_ptr<IDevice> TryConnect(const std::string& address);

    // Host-order values; 0 done (or address 0, not waited for), -1 send
    // failure, error status or answer from another address, -2 no answer.
    int ForceIP(uint64_t mac, uint32_t ip, uint32_t mask, uint32_t gateway);
    // The second search; appends what it finds.
    void UpdateInvalidDevices(uint64_t windowMs);

    // What discovery found of a listed device; null for one not listed.
    const DiscoveryInfo* infoOf(const IDevice& device) const;

private:
    struct Listed {
        std::shared_ptr<IDevice> device;
        DiscoveryInfo info;
    };

    Poco::Net::DatagramSocket openSocket(bool broadcast) const;
    // Waits for datagrams until `windowMicros` have passed on the clock;
    // `onDatagram` reads one and gives true to end the wait.
    void listen(Poco::Net::DatagramSocket& socket, int64_t windowMicros, const std::function<bool()>& onDatagram) const;
    std::shared_ptr<IDevice> makeDevice(const DiscoveryInfo& info);
    void setListed(std::vector<Listed> listed);

    std::vector<std::shared_ptr<IDevice>> m_devices;
    Poco::Net::NetworkInterface m_adapter;
    std::vector<Listed> m_listed;  // the device list with its discovery records
    Poco::Net::IPAddress m_host;
    Poco::Net::IPAddress m_mask;
    Poco::Net::IPAddress m_broadcast;
    std::shared_ptr<GevClock> m_clock;
    DeviceFactory m_factory;
};

}  // namespace OrvantisStream::Gev
