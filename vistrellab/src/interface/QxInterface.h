// An interface is one road from the host to cameras: it owns a list of camera
// objects, finds devices when asked to update, makes camera objects for new
// devices and answers the lookups by which the context turns a device id, a
// device handle or an IP address into a camera.
//
// Interfaces hold no lock of their own. Operations on one interface (updates,
// lookups, list copies, open by IP, force IP, destruction) must never overlap;
// the context serialises them with its mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QXApi.h"

namespace orvantis {

class QxCamera;

using QxCameraList = std::vector<std::shared_ptr<QxCamera>>;

class QxInterface {
public:
    virtual ~QxInterface();
    QxInterface(const QxInterface&) = delete;
    QxInterface& operator=(const QxInterface&) = delete;

    // Gives a device a new IPv4 configuration. The base form is not
    // implemented (-1003) and changes nothing.
    virtual int ForceIP(uint64_t mac, const std::string& ip, const std::string& netmask,
                        const std::string& gateway);
    virtual QxCameraList& devs() = 0;
    virtual void updateDeviceList() = 0;
    virtual void freeDeviceList() = 0;
    // Makes a camera for one IP address; empty when none could be made. Lists
    // are not changed here (GetDeviceByIP places the camera).
    virtual std::shared_ptr<QxCamera> tryGetCameraByIP(const std::string& ip) = 0;

    // Task body of the all-interfaces update: runs updateDeviceList().
    void UpdateDeviceList();
    // Copies the device information of the first `count` cameras of the list
    // into `out`; returns the number of records written (0 for count <= 0).
    int GetDeviceList(QX_DEVICE_BASE_INFO* out, int count);
    // The first camera whose device id text equals `id` exactly.
    std::shared_ptr<QxCamera> GetDeviceByID(const std::string& id);
    // The camera whose object address equals `handle`.
    std::shared_ptr<QxCamera> GetDeviceByHandle(const void* handle);
    // Finds, refreshes or makes the camera for an IP address.
    std::shared_ptr<QxCamera> GetDeviceByIP(const std::string& ip);

    const QX_INTERFACE_INFO& info() const { return m_info; }
    std::string id() const;
    QX_INTERFACE_TYPE type() const { return m_info.type; }
    // The network interface kinds (Ethernet and Wi-Fi adapters).
    bool isNetworkAdapter() const;
    // The opened mark: set by QXOpenInterface, cleared by QXCloseInterface;
    // nothing else reads it.
    bool opened() const { return m_opened; }
    void setOpened(bool opened) { m_opened = opened; }

protected:
    QxInterface() = default;

    QX_INTERFACE_INFO m_info{};
    bool m_opened = false;
};

// --- Helpers shared by the interface kinds ---------------------------------

// A fixed-width text field of a record as a string (no terminator is needed
// when the text fills the field).
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// Bounded copy into a fixed-width text field: zero bytes after a shorter
// text, none after a text as long as the field.
template <std::size_t N>
void setFieldText(char (&field)[N], const std::string& text) {
    std::size_t n = text.size() < N ? text.size() : N;
    for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

// Whether the camera is open. The camera base does not publish its open state
// yet; this reads it until it does.
bool cameraIsOpen(const QxCamera& camera);

// A dotted IPv4 text that may name a single peer: it parses as an IPv4
// address and is not the wildcard 0.0.0.0 (opening that would mean waiting
// for any peer).
bool isUsablePeerAddress(const std::string& ip);

// The model name of the placeholder camera of a network device that answered
// discovery from outside the adapter's subnet.
inline constexpr const char* kInvalidNetCamModel = "InvalidNetCam";

}  // namespace orvantis
