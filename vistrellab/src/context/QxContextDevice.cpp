// The context's device calls: opening a device by id or by IP address, forcing
// a network device's IP settings, closing it, and everything an application
// does with an open device handle. Each turns its handle into an interface or
// a camera (the context mutex is held only while it is found), tests the state
// the context answers for, and hands the work to the camera or the interface
// with no lock of the context held.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "camera/QxCamera.h"
#include "context/QxContext.h"
#include "interface/QxInterface.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// Six hexadecimal numbers separated by ":", each read like "%x" (leading
// blanks, an optional sign and "0x" allowed, kept to 32 bits); the 48-bit
// value ORs them in at bits 40, 32, 24, 16, 8 and 0, so a number above 0xFF
// spreads into its neighbours. False when fewer than six numbers are found.
bool parseMac(const char* text, uint64_t& mac) {
    uint64_t value = 0;
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ':') {
                return false;
            }
            ++p;
        }
        char* end = nullptr;
        const unsigned long long n = std::strtoull(p, &end, 16);
        if (end == p) {
            return false;
        }
        p = end;
        value |= static_cast<uint64_t>(static_cast<uint32_t>(n)) << (8 * (5 - i));
    }
    mac = value;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening, addresses and closing

QX_STATUS QxContext::QXOpenDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, QX_DEV_HANDLE* outDeviceHandle,
                                  QX_FW_ERRORCODE* outFwErrorcode) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    // The hold keeps the camera listed until the open has ended.
    QxCameraHold hold = iface->HoldDeviceByID(boundedText(deviceID, kDeviceIdBytes));
    if (!hold) return QX_ERR_INVALID_PARAMETER;
    const std::shared_ptr<QxCamera>& cam = hold.camera();

    const int st = cam->open();
    if (outFwErrorcode != nullptr) *outFwErrorcode = cam->openStatus();
    *outDeviceHandle = (st == QX_SUCCESS || st == QX_ERR_FIRMWARE_INIT) ? cam.get() : nullptr;
    return st;
}

QX_STATUS QxContext::QXOpenDeviceWithIP(QX_INTERFACE_HANDLE ifaceHandle, const char* IP,
                                        QX_DEV_HANDLE* outDeviceHandle) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    // Only an address of one peer names a device: the wildcard 0.0.0.0
    // would mean taking whatever answers.
    const std::string ip = boundedText(IP, kAddressTextBytes);
    if (!isUsablePeerAddress(ip)) return QX_ERR_INVALID_PARAMETER;
    // Finding or making the camera may connect to the address; no lock of
    // the context is held meanwhile. The hold keeps the camera listed from
    // its placement until the open has ended.
    QxCameraHold hold = iface->HoldDeviceByIP(ip);
    if (!hold) return QX_ERR_INVALID_PARAMETER;
    const std::shared_ptr<QxCamera>& cam = hold.camera();

    const int st = cam->open();
    if (st == QX_SUCCESS) {
        *outDeviceHandle = cam.get();
        return st;
    }
    *outDeviceHandle = nullptr;
    if (st == QX_ERR_FIRMWARE_INIT) {
        // The camera opened with failures, but this call hands out no handle
        // for it: close it again rather than leave it open out of reach.
        QxSpdLogPrint(4, "Device at %s opened with errors (0x%x); closing it again", ip.c_str(), cam->openStatus());
        cam->close(false);
    }
    return st;
}

QX_STATUS QxContext::QXGetDeviceInterface(QX_DEV_HANDLE hDevice, QX_INTERFACE_HANDLE* pIface) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    *pIface = cam->getInterface();
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXForceDeviceIP(QX_INTERFACE_HANDLE ifaceHandle, const char* MAC, const char* newIP,
                                     const char* newNetMask, const char* newGateway) {
    std::shared_ptr<QxInterface> iface = interfaceByHandle(ifaceHandle);
    if (!iface) return QX_ERR_INVALID_INTERFACE;
    if (!iface->isNetworkAdapter()) return QX_ERR_WRONG_TYPE;
    uint64_t mac = 0;
    if (!parseMac(boundedText(MAC, kAddressTextBytes).c_str(), mac)) return QX_ERR_INVALID_PARAMETER;
    // Force IP waits for the device's acknowledgement without any lock of
    // the context.
    return iface->ForceIP(mac, boundedText(newIP, kAddressTextBytes), boundedText(newNetMask, kAddressTextBytes),
                          boundedText(newGateway, kAddressTextBytes));
}

QX_STATUS QxContext::QXCloseDevice(QX_DEV_HANDLE hDevice, bool reboot) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    return cam->close(reboot);
}

// ---------------------------------------------------------------------------
// Capture and buffers

QX_STATUS QxContext::QXStartCapture(QX_DEV_HANDLE hDevice) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    if (cam->enabledComponents() == 0) return QX_ERR_INVALID_COMPONENT;
    if (cam->isCapturing()) return QX_ERR_BUSY;
    return cam->start();
}

QX_STATUS QxContext::QXStopCapture(QX_DEV_HANDLE hDevice) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    if (!cam->isCapturing()) return QX_ERR_IDLE;
    return cam->stop();
}

QX_STATUS QxContext::QXSendSoftTrigger(QX_DEV_HANDLE hDevice) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    if (!cam->isCapturing()) return QX_ERR_IDLE;
    return cam->trigger();
}

QX_STATUS QxContext::QXFetchFrame(QX_DEV_HANDLE hDevice, QX_FRAME_DATA* pFrame, int timeout) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    if (!cam->isCapturing()) return QX_ERR_IDLE;
    return cam->fetchFrame(pFrame, timeout);
}

QX_STATUS QxContext::QXGetFrameBufferSize(QX_DEV_HANDLE hDevice, uint32_t* outSize) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    int st = cam->updateBufferLayout();
    if (st != QX_SUCCESS) return st;
    uint32_t size = 0;
    st = cam->frameBufferSize(size);
    if (st != QX_SUCCESS) return st;
    *outSize = size;
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXEnqueueBuffer(QX_DEV_HANDLE hDevice, void* buffer, uint32_t bufferSize) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    uint32_t volume = 0;
    const int st = cam->frameBufferSize(volume);
    if (st != QX_SUCCESS) return st;
    if (bufferSize < volume) return QX_ERR_WRONG_SIZE;
    // A size of 2^31 bytes or more is negative as the buffer's signed size;
    // the camera refuses it.
    return cam->enqueueBuffer(buffer, static_cast<int>(bufferSize));
}

QX_STATUS QxContext::QXClearBufferQueue(QX_DEV_HANDLE hDevice) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    cam->clearBufferQueue();
    return QX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Callbacks

QX_STATUS QxContext::QXRegisterEventCallback(QX_DEV_HANDLE hDevice, QX_EVENT_CALLBACK callback, void* userdata) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    cam->setEventCallback(callback, userdata);
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXRegisterImuCallback(QX_DEV_HANDLE hDevice, QX_IMU_CALLBACK callback, void* userdata) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    cam->setImuCallback(callback, userdata);
    return QX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Device information and components

QX_STATUS QxContext::QXGetDeviceInfo(QX_DEV_HANDLE hDevice, QX_DEVICE_BASE_INFO* info) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    *info = cam->deviceInfoCopy();
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetComponentIDs(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* outComponentIDs) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    *outComponentIDs = cam->getComponentIDs();
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXEnableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    if (!cam->hasComponents(componentIDs)) return QX_ERR_INVALID_PARAMETER;
    if (cam->isCapturing()) return QX_ERR_BUSY;
    cam->setEnabledComponents(cam->enabledComponents() | componentIDs);
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXDisableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    if (!cam->hasComponents(componentIDs)) return QX_ERR_INVALID_PARAMETER;
    if (cam->isCapturing()) return QX_ERR_BUSY;
    cam->setEnabledComponents(cam->enabledComponents() & ~componentIDs);
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetEnabledComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* componentIDs) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    *componentIDs = cam->enabledComponents();
    return QX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Feature lists, descriptor and registers

QX_STATUS QxContext::QXGetDeviceFeatureNumber(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t* size) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    return cam->getFeatureCnt(componentID, size);
}

QX_STATUS QxContext::QXGetDeviceFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID,
                                            QX_FEATURE_INFO* featureInfo, uint32_t entryCount,
                                            uint32_t* filledEntryCount) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    return cam->getFeatureList(componentID, featureInfo, entryCount, filledEntryCount);
}

QX_STATUS QxContext::QXGetDeviceXMLSize(QX_DEV_HANDLE hDevice, uint32_t* size) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    const std::string desc = cam->descriptor();
    if (desc.size() >= std::numeric_limits<uint32_t>::max()) return QX_ERR_WRONG_SIZE;
    *size = static_cast<uint32_t>(desc.size() + 1);
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetDeviceXML(QX_DEV_HANDLE hDevice, char* xml, uint32_t in_size, uint32_t* out_size) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    const std::string desc = cam->descriptor();
    if (desc.size() >= std::numeric_limits<uint32_t>::max()) {
        *out_size = 0;
        return QX_ERR_WRONG_SIZE;
    }
    const uint32_t n = static_cast<uint32_t>(desc.size() + 1);
    if (in_size < n) {
        *out_size = 0;
        return QX_ERR_WRONG_SIZE;
    }
    std::memcpy(xml, desc.c_str(), n);
    *out_size = n;
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXGetDeviceDescriptor(QX_DEV_HANDLE hDevice, char* buffer, int length) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    const std::string desc = cam->descriptor();
    if (length <= 0 || static_cast<std::size_t>(length) <= desc.size()) return QX_ERR_WRONG_SIZE;
    std::memcpy(buffer, desc.data(), desc.size());
    std::memset(buffer + desc.size(), 0, static_cast<std::size_t>(length) - desc.size());
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXOverrideDeviceDescriptor(QX_DEV_HANDLE hDevice, const char* descriptor) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    return cam->overrideDescriptor(descriptor);
}

QX_STATUS QxContext::QXReadRegister(QX_DEV_HANDLE hDevice, uint32_t address, void* buffer, int length) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    return cam->readRegister(address, buffer, length);
}

QX_STATUS QxContext::QXWriteRegister(QX_DEV_HANDLE hDevice, uint32_t address, const void* buffer, int length) {
    std::shared_ptr<QxCamera> cam = GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    return cam->writeRegister(address, buffer, length);
}

}  // namespace orvantis
