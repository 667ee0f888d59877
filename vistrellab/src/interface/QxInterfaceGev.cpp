/*
 * Serves GigE Vision cameras on one network adapter through a discovery client. An update first
 * runs discovery and makes camera objects for new devices, then passes reconcileDevices a merge
 * that just chooses among finished objects, since it runs under the list mutex and must not wait.
 * Freeing the list, connecting by IP and forcing an IP take the interface's turn, so they do not
 * overlap an update that holds it. An interface built from a plain adapter description has no
 * client: discovery then finds nothing, connecting gives no camera and force IP reports not
 * implemented.
 */
#include "interface/QxInterfaceGev.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdio>

#include "camera/QxCamera.h"
#include "gev/GevDevice.h"
#include "gev/GevInterface.h"
#include "gev/NetAdditions.h"
#include "gevcam/QxCameraGev.h"
#include "log/QxSpdLog.h"

namespace orvantis {

using OrvantisStream::Gev::GevDevice;
using OrvantisStream::Gev::GevInterface;

namespace {

constexpr int kLogError = 5;

// The four octets of an IPv4 address, first octet first; all zero for any
// other family.
void ipv4Octets(const Poco::Net::IPAddress& address, unsigned char (&octets)[4]) {
    std::fill(std::begin(octets), std::end(octets), 0);
    if (address.family() != Poco::Net::IPAddress::IPv4 || address.length() != 4) return;
    // The address bytes are in network order, so raw[0] is the first octet of the dotted text.
    const auto* raw = static_cast<const unsigned char*>(address.addr());
    std::copy(raw, raw + 4, octets);
}

QxNetAdapterInfo describe(const Poco::Net::NetworkInterface& adapter) {
    QxNetAdapterInfo d;
    d.kind = adapter.type();
    d.mac = adapter.macAddress();
    unsigned index = 0;
    // The index ties netmask and broadcast to the same entry as the address. An adapter without an
    // IPv4 address keeps the defaults in all three fields.
    if (firstIPv4Address(adapter, d.ip, index)) {
        d.netmask = adapter.subnetMask(index);
        d.broadcast = adapter.broadcastAddress(index);
    }
    return d;
}

// Maps the GigE Vision client's force-IP result to a status.
int forceIPStatus(int code) {
    // Any non-negative result counts as success; negative codes without a case of their own become
    // the general error.
    if (code >= 0) return QX_SUCCESS;
    switch (code) {
    case -1:
        return QX_ERR_DEVICE;
    case -2:
        return QX_ERR_TIMEOUT;
    // Passed through unchanged, as sendForceIP returns it when the interface has no client.
    case QX_ERR_NOT_IMPLEMENTED:
        return QX_ERR_NOT_IMPLEMENTED;
    default:
        return QX_ERR_ERROR;
    }
}

}  // namespace

std::string macAddressText(const std::vector<unsigned char>& mac) { return Orvantis::Net::macAddress2string(mac); }

// The index counts all address entries, not just the IPv4 ones, because the adapter's mask and
// broadcast are looked up by that position: for a list of one IPv6 and then one IPv4 address it is
// 1. When false is returned, both outputs are unchanged.
bool firstIPv4Address(const Poco::Net::NetworkInterface& adapter, Poco::Net::IPAddress& address, unsigned& index) {
    const auto& list = adapter.addressList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Poco::Net::IPAddress& a = list[i].get<Poco::Net::NetworkInterface::IP_ADDRESS>();
        if (a.family() == Poco::Net::IPAddress::IPv4) {
            address = a;
            index = static_cast<unsigned>(i);
            return true;
        }
    }
    return false;
}

void QxInterfaceGev::fillRecord(QX_INTERFACE_INFO& info, const QxNetAdapterInfo& adapter) {
    // Clears the whole record first, so fields not set below are zero.
    info = QX_INTERFACE_INFO{};
    const char* prefix = "net";
    QX_INTERFACE_TYPE type = QX_INTERFACE_TYPE_OTHER_NET;
    if (adapter.kind == Poco::Net::NetworkInterface::NI_TYPE_ETHERNET_CSMACD) {
        prefix = "eth";
        type = QX_INTERFACE_TYPE_ETHERNET;
    } else if (adapter.kind == Poco::Net::NetworkInterface::NI_TYPE_IEEE80211) {
        prefix = "wifi";
        type = QX_INTERFACE_TYPE_WIFI;
    }
    const std::string mac = macAddressText(adapter.mac);

    // The address as eight hexadecimal digits, last octet first.
    unsigned char o[4];
    ipv4Octets(adapter.ip, o);
    // Eight digits and the terminator.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", unsigned{o[3]}, unsigned{o[2]}, unsigned{o[1]}, unsigned{o[0]});

    const std::string name = std::string(prefix) + "-" + mac;
    setFieldText(info.name, name);
    // The id is the name followed by the address digits, so it changes when the adapter gets
    // another address while the name stays. Text longer than the field is cut by setFieldText.
    setFieldText(info.id, name + hex);
    info.type = type;
    setFieldText(info.netInfo.mac, mac);
    setFieldText(info.netInfo.ip, adapter.ip.toString());
    setFieldText(info.netInfo.netmask, adapter.netmask.toString());
    setFieldText(info.netInfo.broadcast, adapter.broadcast.toString());
}

QxInterfaceGev::QxInterfaceGev(const Poco::Net::NetworkInterface& adapter) : m_adapter(adapter) {
    fillRecord(m_info, describe(adapter));
    // The client starts with an empty device list; the first discovery fills it.
    m_gevInterface = std::make_unique<GevInterface>(Orvantis::Net::macAddress2string(adapter.macAddress()),
                                                    std::vector<std::shared_ptr<OrvantisStream::IDevice>>{}, m_adapter);
}

// Leaves m_gevInterface null, which each client call further down checks for.
QxInterfaceGev::QxInterfaceGev(const QxNetAdapterInfo& adapter) { fillRecord(m_info, adapter); }

QxInterfaceGev::~QxInterfaceGev() {
    // The cameras go first: they close their devices, which the client's
    // list holds too.
    releaseDevices();
    m_gevInterface.reset();
}

void QxInterfaceGev::updateDeviceList() {
    // Discovery waits for the network: no lock of the interface is held.
    const std::vector<FoundDevice> found = discoverDevices(kDiscoveryMs);
    auto matches = [&](const QX_DEVICE_BASE_INFO& info) {
        if (fieldText(info.modelName) == kInvalidNetCamModel) return false;
        const std::string id = fieldText(info.id);
        const std::string ip = fieldText(info.netInfo.ip);
        return std::any_of(found.begin(), found.end(),
                           [&](const FoundDevice& d) { return d.serial == id && d.ip == ip; });
    };

    // A camera made in advance, without the list mutex, for every device
    // whose serial number no matched camera carries; the merge uses those
    // that no remaining camera of the list already stands for, the others
    // are released afterwards.
    std::vector<std::string> matchedIds;
    {
        // The generation is not used here: this copy just decides which cameras to prepare, and
        // reconcileDevices works from a copy of its own.
        uint64_t generation = 0;
        for (const ListedCamera& l : listedDevices(generation)) {
            if (matches(l.info)) matchedIds.push_back(fieldText(l.info.id));
        }
    }
    // Runs parallel to found: made[i] belongs to found[i] and stays empty when a matched camera
    // already exists or none could be made.
    std::vector<std::shared_ptr<QxCamera>> made(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (std::find(matchedIds.begin(), matchedIds.end(), found[i].serial) != matchedIds.end()) continue;
        made[i] = makeCamera(found[i]);
    }

    reconcileDevices([&](const std::vector<ListedCamera>& listed) {
        // Removal: a camera stays when its device answered with the same
        // serial number and address (and it is no placeholder), or while it
        // is open, being opened or held.
        QxCameraList kept;
        std::vector<std::string> keptIds;
        for (const ListedCamera& l : listed) {
            // A kept camera stays even if its device did not answer or has a new address. Its
            // serial then enters keptIds, so the camera prepared for the new address is not added
            // beside it.
            if (!matches(l.info) && !l.kept) continue;
            kept.push_back(l.camera);
            keptIds.push_back(fieldText(l.info.id));
        }
        // Addition, by serial number only.
        for (std::size_t i = 0; i < found.size(); ++i) {
            // keptIds also grows with each addition, so two answers with one serial number give a
            // single camera, the first.
            if (std::find(keptIds.begin(), keptIds.end(), found[i].serial) != keptIds.end()) continue;
            // Empty too when a camera matched in the earlier copy has left the list since; the
            // device is then picked up by the next update.
            if (!made[i]) continue;
            // Copied, not moved: made keeps its references until updateDeviceList returns, so
            // unused cameras are destroyed after reconcileDevices has released the list mutex.
            kept.push_back(made[i]);
            keptIds.push_back(found[i].serial);
        }
        return kept;
    });
}

void QxInterfaceGev::freeDeviceList() {
    // Held across both steps, so that an update cannot refill either list in between. The cameras
    // go before the client's device list, as in the destructor.
    Turn turn(*this);
    releaseDevices();
    clearDiscoveredDevices();
}

std::shared_ptr<QxCamera> QxInterfaceGev::tryGetCameraByIP(const std::string& ip) {
    // Checked before the turn is taken, so an unusable address does not wait for a running
    // discovery.
    if (!isUsablePeerAddress(ip)) return {};
    Turn turn(*this);
    return connectCamera(ip);
}

int QxInterfaceGev::ForceIP(uint64_t mac, const std::string& ip, const std::string& netmask,
                            const std::string& gateway) {
    uint32_t ipValue = 0;
    uint32_t maskValue = 0;
    uint32_t gatewayValue = 0;
    // All three texts are parsed before the turn is taken; if one fails to parse, nothing is sent
    // to the device.
    try {
        ipValue = Orvantis::Net::toInt(Poco::Net::IPAddress(ip));
        maskValue = Orvantis::Net::toInt(Poco::Net::IPAddress(netmask));
        gatewayValue = Orvantis::Net::toInt(Poco::Net::IPAddress(gateway));
    } catch (const Poco::Exception&) {
        return QX_ERR_INVALID_PARAMETER;
    }
    Turn turn(*this);
    return forceIPStatus(sendForceIP(mac, ipValue, maskValue, gatewayValue));
}

// --- GigE Vision client seam -------------------------------------------------

std::vector<QxInterfaceGev::FoundDevice> QxInterfaceGev::discoverDevices(unsigned long ms) {
    std::vector<FoundDevice> found;
    if (!m_gevInterface) return found;
    try {
        m_gevInterface->UpdateDevices(ms);
    } catch (const Poco::Exception& e) {
        // The client's sockets failed (no address, no route): nothing found.
        QxSpdLogPrint(kLogError, "Device discovery failed: %s", e.displayText().c_str());
        // An empty result makes the running update drop every camera that is not open, being
        // opened or held, as if no device had answered.
        return found;
    }
    for (const auto& listed : m_gevInterface->GetDevices()) {
        // Entries of the client's list that are not GevDevice objects are skipped.
        auto device = std::dynamic_pointer_cast<GevDevice>(listed);
        if (!device) continue;
        found.push_back({device->info().serial, device->info().ipText(), device});
    }
    return found;
}

std::shared_ptr<QxCamera> QxInterfaceGev::makeCamera(const FoundDevice& found) {
    // The unchecked cast relies on discoverDevices, which stores GevDevice objects in this field.
    auto device = std::static_pointer_cast<GevDevice>(found.device);
    if (!device) return {};
    return std::make_shared<QxCameraGev>(this, std::move(device));
}

std::shared_ptr<QxCamera> QxInterfaceGev::connectCamera(const std::string& ip) {
    if (!m_gevInterface) return {};
    std::shared_ptr<GevDevice> device;
    try {
        // No answer, a device of another type and a thrown Poco exception all leave device null
        // and end in an empty result.
        device = std::dynamic_pointer_cast<GevDevice>(m_gevInterface->TryConnect(ip));
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Device search at %s failed: %s", ip.c_str(), e.displayText().c_str());
    }
    if (!device) return {};
    return std::make_shared<QxCameraGev>(this, std::move(device));
}

int QxInterfaceGev::sendForceIP(uint64_t mac, uint32_t ip, uint32_t netmask, uint32_t gateway) {
    if (!m_gevInterface) return QX_ERR_NOT_IMPLEMENTED;
    try {
        return m_gevInterface->ForceIP(mac, ip, netmask, gateway);
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Force IP failed: %s", e.displayText().c_str());
        // This code goes through forceIPStatus like a result of the client itself, so ForceIP's
        // caller gets a status and no exception from the client's sockets.
        return OrvantisStream::Gev::Discovery::kForceIpFailed;
    }
}

void QxInterfaceGev::clearDiscoveredDevices() {
    if (m_gevInterface) m_gevInterface->ClearDevices();
}

}  // namespace orvantis
