// The network interface of one host adapter (one per pair of MAC address and
// IPv4 address). It finds the maker's GigE Vision cameras reachable from that
// adapter, keeps their camera objects, makes a camera for a single IP address
// when an application opens a device by IP, and sends force IP.
//
// The GigE Vision client's interface object (OrvantisStream::Gev::GevInterface)
// of the adapter does the network work; the seam below calls it, so tests can
// put their own devices in its place. An interface built from an adapter
// description alone has no client: it finds nothing and force IP gives -1003.
//
// The client serves one request at a time: discovery (an update), the unicast
// discovery of an open by IP and force IP take the interface's turn, one after
// the other. None of them holds the list mutex, so lookups and device calls go
// on while the client waits for the network.
#pragma once

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface/QxInterface.h"

namespace OrvantisStream::Gev {
class GevInterface;
}

namespace orvantis {

// A MAC address as lower-case two-digit hexadecimal pairs joined by ":"; an
// empty text for no bytes.
std::string macAddressText(const std::vector<unsigned char>& mac);

// The adapter's first IPv4 address and its position in the adapter's address
// list; false when the adapter has none.
bool firstIPv4Address(const Poco::Net::NetworkInterface& adapter, Poco::Net::IPAddress& address, unsigned& index);

// What the interface record is made of: the adapter kind, its MAC bytes and
// its first IPv4 address with that address's subnet mask and broadcast
// address.
struct QxNetAdapterInfo {
    Poco::Net::NetworkInterface::Type kind = Poco::Net::NetworkInterface::NI_TYPE_OTHER;
    std::vector<unsigned char> mac;
    Poco::Net::IPAddress ip;
    Poco::Net::IPAddress netmask;
    Poco::Net::IPAddress broadcast;
};

class QxInterfaceGev : public QxInterface {
public:
    // The adapter must have an IPv4 address (the context passes only such
    // adapters); otherwise the record's address texts read 0.0.0.0.
    explicit QxInterfaceGev(const Poco::Net::NetworkInterface& adapter);
    ~QxInterfaceGev() override;

    QxCameraList& devs() override { return m_devs; }
    void updateDeviceList() override;
    void freeDeviceList() override;
    std::shared_ptr<QxCamera> tryGetCameraByIP(const std::string& ip) override;
    int ForceIP(uint64_t mac, const std::string& ip, const std::string& netmask, const std::string& gateway) override;

    // Fills an interface record from the adapter's description.
    static void fillRecord(QX_INTERFACE_INFO& info, const QxNetAdapterInfo& adapter);

    // Discovery window of one update, in milliseconds.
    static constexpr unsigned long kDiscoveryMs = 2000;

protected:
    // Builds the interface from an adapter description alone (no system
    // adapter behind it).
    explicit QxInterfaceGev(const QxNetAdapterInfo& adapter);

    // --- GigE Vision client seam ------------------------------------------
    // One device that answered discovery: its serial number text and its
    // current IPv4 address in dotted form. `device` carries the client's
    // device object (a GevDevice) for the camera kind.
    struct FoundDevice {
        std::string serial;
        std::string ip;
        std::shared_ptr<void> device;
    };
    // Discovery from the adapter for `ms` milliseconds (plus the client's pass
    // for devices outside the subnet); the devices found, in discovery order.
    virtual std::vector<FoundDevice> discoverDevices(unsigned long ms);
    // A new network camera for a found device; empty when none can be made.
    virtual std::shared_ptr<QxCamera> makeCamera(const FoundDevice& device);
    // Unicast discovery of one address and a camera for the device that
    // answered; empty when none answered.
    virtual std::shared_ptr<QxCamera> connectCamera(const std::string& ip);
    // Sends force IP (addresses as host-order numbers, first octet in the top
    // byte). 0 on success, -1 send failure or refused, -2 no acknowledgement,
    // -1003 without a GigE Vision client.
    virtual int sendForceIP(uint64_t mac, uint32_t ip, uint32_t netmask, uint32_t gateway);
    // Has the client release its discovered devices.
    virtual void clearDiscoveredDevices();

    QxCameraList m_devs;  // guarded by m_listMutex
    // The adapter as listed, kept for the GigE Vision client (written by the
    // constructor only).
    Poco::Net::NetworkInterface m_adapter;
    // The GigE Vision client's object for the adapter; none for an interface
    // built from a description alone.
    std::unique_ptr<OrvantisStream::Gev::GevInterface> m_gevInterface;
};

}  // namespace orvantis
