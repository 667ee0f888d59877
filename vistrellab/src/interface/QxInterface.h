// An interface is one road from the host to cameras: it owns a list of camera
// objects, finds devices when asked to update, makes camera objects for new
// devices and answers the lookups by which the context turns a device id, a
// device handle or an IP address into a camera.
//
// Locks. Every interface guards its own device lists with its list mutex; the
// context takes no lock of its own while an interface works.
//  - The list mutex is held only to read or replace a list, to place a camera
//    and to take or end a hold: never while a network or a device is waited
//    for, never while a camera lock is taken (records are copied through the
//    camera's locked accessor with the list mutex released) and never while a
//    camera is destroyed. It is taken after the context mutex.
//  - Discovery, the connection of an open by IP and force IP run without the
//    list mutex. Updates of one interface take turns (UpdateDeviceList), so
//    only one discovery of an interface runs at a time and only an update
//    writes a kind's own discovery lists.
//  - A camera that is open, being opened or held (QxCameraHold) stays in the
//    device list through updates: the context holds a camera from the moment
//    it finds or places it until its open has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QXApi.h"

namespace orvantis {

class QxCamera;
class QxInterface;

using QxCameraList = std::vector<std::shared_ptr<QxCamera>>;

// A camera of an interface's device list that the interface keeps listed while
// the hold lasts, also when the camera is not open. Taken under the interface's
// list mutex together with the lookup or placement that found the camera, so
// no update can drop the camera between the lookup and an open. The interface
// must outlive the hold.
class QxCameraHold {
public:
    QxCameraHold() = default;
    ~QxCameraHold();
    QxCameraHold(QxCameraHold&& other) noexcept;
    QxCameraHold& operator=(QxCameraHold&& other) noexcept;
    QxCameraHold(const QxCameraHold&) = delete;
    QxCameraHold& operator=(const QxCameraHold&) = delete;

    const std::shared_ptr<QxCamera>& camera() const { return m_camera; }
    explicit operator bool() const { return m_camera != nullptr; }
    // Ends the hold; the camera stays referenced by camera() until the hold
    // object goes.
    void release();

private:
    friend class QxInterface;
    QxCameraHold(QxInterface* iface, std::shared_ptr<QxCamera> camera);

    QxInterface* m_interface = nullptr;
    std::shared_ptr<QxCamera> m_camera;
};

class QxInterface {
public:
    virtual ~QxInterface();
    QxInterface(const QxInterface&) = delete;
    QxInterface& operator=(const QxInterface&) = delete;

    // Gives a device a new IPv4 configuration. The base form is not
    // implemented (-1003) and changes nothing. Runs without the list mutex.
    virtual int ForceIP(uint64_t mac, const std::string& ip, const std::string& netmask, const std::string& gateway);
    // The device list itself. The kinds and the lookups below reach it under
    // the list mutex; anyone else only while no other thread uses the
    // interface (construction, tests).
    virtual QxCameraList& devs() = 0;
    // Discovery and reconciliation of the device list. Callers that may run
    // at the same time as other updates go through UpdateDeviceList.
    virtual void updateDeviceList() = 0;
    virtual void freeDeviceList() = 0;
    // Makes a camera for one IP address; empty when none could be made. Runs
    // without the list mutex (it may wait for the network) and changes no
    // list: GetDeviceByIP and HoldDeviceByIP place the camera.
    virtual std::shared_ptr<QxCamera> tryGetCameraByIP(const std::string& ip) = 0;

    // Runs updateDeviceList() when no other update of this interface runs,
    // after the one that runs now has ended. It is the body of the
    // all-interfaces update's tasks and of a single interface's update.
    void UpdateDeviceList();
    // Copies the device information of the first `count` cameras of the list
    // into `out`; returns the number of records written (0 for count <= 0).
    int GetDeviceList(QX_DEVICE_BASE_INFO* out, int count);
    // The number of cameras in the device list.
    std::size_t deviceCount();
    // A copy of the device list.
    QxCameraList deviceListCopy();
    // The first camera whose device id text equals `id` exactly.
    std::shared_ptr<QxCamera> GetDeviceByID(const std::string& id);
    // The camera whose object address equals `handle`.
    std::shared_ptr<QxCamera> GetDeviceByHandle(const void* handle);
    // Finds, refreshes or makes the camera for an IP address.
    std::shared_ptr<QxCamera> GetDeviceByIP(const std::string& ip);
    // GetDeviceByID and GetDeviceByIP with a hold on the camera found or
    // placed; an empty hold when there is none.
    QxCameraHold HoldDeviceByID(const std::string& id);
    QxCameraHold HoldDeviceByIP(const std::string& ip);

    // The record is written by the constructors only.
    const QX_INTERFACE_INFO& info() const { return m_info; }
    std::string id() const;
    QX_INTERFACE_TYPE type() const { return m_info.type; }
    // The network interface kinds (Ethernet and Wi-Fi adapters).
    bool isNetworkAdapter() const;
    // The opened mark: set by QXOpenInterface, cleared by QXCloseInterface;
    // nothing else reads it.
    bool opened() const { return m_opened.load(); }
    void setOpened(bool opened) { m_opened.store(opened); }

protected:
    QxInterface() = default;

    // A camera of the device list with a copy of its record, taken through
    // the camera's locked accessor without the list mutex, and whether the
    // list keeps it whatever discovery found (open, being opened or held;
    // set under the list mutex).
    struct ListedCamera {
        std::shared_ptr<QxCamera> camera;
        QX_DEVICE_BASE_INFO info;
        bool kept = false;
    };
    using ListMerge = std::function<QxCameraList(const std::vector<ListedCamera>& listed)>;

    // Replaces the device list with what `merge` makes of the current one.
    // The records are copied first, without the list mutex; `merge` then runs
    // once, under the list mutex, on a list that has not changed since (the
    // copy is taken again when the list changed meanwhile). It must not
    // wait, take a camera lock or destroy a camera: the cameras that leave
    // the list are released after the mutex.
    void reconcileDevices(const ListMerge& merge);
    // Swaps the device list (and what `alsoLocked` gives up) out under the
    // list mutex; the cameras are released after it.
    void releaseDevices(const std::function<void(QxCameraList& retired)>& alsoLocked = {});
    // The device list and its generation, copied under the list mutex, with
    // the records copied after it (`kept` is not set).
    std::vector<ListedCamera> listedDevices(uint64_t& generation);

    // One use of the interface's discovery client at a time: an update holds
    // the turn for its whole discovery, and a kind whose client cannot serve
    // two requests at once takes it for its other client calls. Waiting for
    // the turn holds no mutex.
    class Turn {
    public:
        explicit Turn(QxInterface& iface);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        QxInterface& m_iface;
    };

    QX_INTERFACE_INFO m_info{};  // written by the constructors only
    std::atomic<bool> m_opened{false};
    // Guards the kinds' device lists, m_holds and m_listGeneration.
    mutable std::mutex m_listMutex;

private:
    friend class QxCameraHold;

    // Whether updates keep the camera whatever discovery found. List mutex held.
    bool keepsLocked(const QxCamera& camera) const;
    // Whether the device list holds the camera. List mutex held.
    bool listsLocked(const std::shared_ptr<QxCamera>& camera);
    // A hold on a listed camera. List mutex held.
    QxCameraHold holdLocked(const std::shared_ptr<QxCamera>& camera);
    void endHold(const QxCamera* camera);

    std::vector<const QxCamera*> m_holds;  // guarded by m_listMutex: one entry per live hold
    uint64_t m_listGeneration = 0;         // guarded by m_listMutex: counts the device list's changes

    std::mutex m_turnMutex;
    std::condition_variable m_turnFree;  // waited on with m_turnMutex
    bool m_turnTaken = false;            // guarded by m_turnMutex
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

// Widths of the record fields whose texts applications hand back as
// arguments (ids, addresses). Such an argument is read up to its terminator
// or the field's width, never further: a text that fills its field needs no
// terminator.
inline constexpr std::size_t kInterfaceIdBytes = sizeof(QX_INTERFACE_INFO::id);
inline constexpr std::size_t kDeviceIdBytes = sizeof(QX_DEVICE_BASE_INFO::id);
inline constexpr std::size_t kAddressTextBytes = sizeof(QX_DEVICE_NET_INFO::ip);

// The text at `text` as read up to its terminator or `width` bytes.
std::string boundedText(const char* text, std::size_t width);

// Whether the camera is open or being opened.
bool cameraIsOpen(const QxCamera& camera);

// A dotted IPv4 text that may name a single peer: it parses as an IPv4
// address and is not the wildcard 0.0.0.0 (opening that would mean waiting
// for any peer).
bool isUsablePeerAddress(const std::string& ip);

// The model name of the placeholder camera of a network device that answered
// discovery from outside the adapter's subnet.
inline constexpr const char* kInvalidNetCamModel = "InvalidNetCam";

}  // namespace orvantis
