// The USB/TCP interface: the one interface that reaches the maker's cameras of
// the framed data-packet protocol over USB bulk transfers and over TCP. The
// context makes it at construction and keeps it first in its list.
//
// Device list: the USB cameras (reconciled with the attached devices at every
// update) followed by the TCP cameras, then any camera made by an open by IP,
// which stays while it is open, being opened or held.
//
// An update asks the USB and TCP stream layers without the list mutex and
// replaces the three lists together under it. An open by IP connects without
// any lock of the interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interface/QxInterface.h"

namespace orvantis {

class QxInterfaceDpb : public QxInterface {
public:
    QxInterfaceDpb();
    ~QxInterfaceDpb() override;

    QxCameraList& devs() override { return m_devs; }
    void updateDeviceList() override;
    void freeDeviceList() override;
    std::shared_ptr<QxCamera> tryGetCameraByIP(const std::string& ip) override;

    // Reconciles the USB list passed in (a copy of m_usbDevs) with the
    // attached devices. Takes no lock of the interface.
    void updateUsbDevices(QxCameraList& list);
    // Rebuilds the TCP list passed in (a copy of m_netDevs) from the TCP
    // stream-id list. Takes no lock of the interface.
    void updateNetDevices(QxCameraList& list);
    std::shared_ptr<QxCamera> getUsbDeviceByStreamID(const std::string& id);
    std::shared_ptr<QxCamera> getNetDeviceByStreamID(const std::string& id);

protected:
    // --- Transport seam ---------------------------------------------------
    // What the interface needs of the USB and TCP stream layers
    // (UsbCluster, TcpCluster) and of the USB/TCP camera kind (QxCameraDpb).
    // Tests replace them with a scripted device world.
    //
    // Serial numbers of the attached USB devices, in the USB library's order.
    virtual std::vector<std::string> usbDeviceSerials();
    // A new camera over a new stream for the USB device; empty when no stream
    // is given.
    virtual std::shared_ptr<QxCamera> makeUsbCamera(const std::string& serial);
    // The stream id of a camera of this interface (the serial number for USB,
    // the dotted IP text for TCP).
    virtual std::string cameraStreamId(QxCamera& camera);
    // Looks the camera's USB device up again and gives its current bus number
    // and device address.
    virtual void refreshUsbLocation(QxCamera& camera, int& bus, int& addr);
    // The IP texts of the TCP streams connected since the library started.
    virtual std::vector<std::string> tcpStreamIds();
    // A camera over the TCP stream with that id; the TCP stream layer gives no
    // stream by id, so this makes none.
    virtual std::shared_ptr<QxCamera> makeTcpCamera(const std::string& streamId);
    // Connects a TCP stream to the camera port of the address and makes a
    // camera over it; empty when the connection fails.
    virtual std::shared_ptr<QxCamera> connectTcpCamera(const std::string& ip);

    QxCameraList m_devs;      // guarded by m_listMutex
    QxCameraList m_usbDevs;   // guarded by m_listMutex; written only by updates (which take turns)
    QxCameraList m_netDevs;   // guarded by m_listMutex; written only by updates (which take turns)
    int m_usbInitStatus = 0;  // written by the constructor (and tests before any update)
    int m_tcpInitStatus = 0;  // written by the constructor

private:
    // The first camera of a copy of the list whose stream id is `id`.
    std::shared_ptr<QxCamera> byStreamId(const QxCameraList& list, const std::string& id);
};

}  // namespace orvantis
