// The single SDK context: owns the interface list, finds cameras by handle and
// carries the log-control calls. One instance exists while the library is
// started (see QXInitLib / QXDeinitLib).
//
// Locks. The context mutex guards the interface list only. It is held while
// the list is read or rebuilt (QXUpdateInterfaceList lists the host's adapters
// under it) and while a handle is turned into an interface or a camera, and
// never while a network, a device or a camera is waited for: discovery, the
// connection of an open by IP, force IP and every camera operation run after
// it has been released, with shared references to the interface and the
// camera held. Each interface guards its own device lists (QxInterface.h); the
// context mutex is taken before an interface's list mutex, never after it.
//
// An open holds its camera in the interface's device list (QxCameraHold) from
// the lookup or placement until the open has ended, so a list update that
// runs meanwhile keeps it.
#pragma once

#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QXApi.h"

namespace orvantis {

class QxCamera;
class QxInterface;

using QxInterfaceList = std::vector<std::shared_ptr<QxInterface>>;

class QxContext {
public:
    QxContext();
    ~QxContext();
    QxContext(const QxContext&) = delete;
    QxContext& operator=(const QxContext&) = delete;

    // The pattern every log line uses; QXSetLogPrefix puts the prefix in front.
    static const std::string defaultLogPattern;

    // Log control (QxContextLog.cpp). None of these takes the context mutex.
    QX_STATUS QXSetLogLevel(int level);
    QX_STATUS QXSetLogPrefix(const char* prefix);
    QX_STATUS QXAppendLogToFile(const char* filePath, int level);
    QX_STATUS QXRemoveLogFile(const char* filePath);
    QX_STATUS QXAppendLogToServer(const char* protocol, const char* ip, uint16_t port, int level);
    QX_STATUS QXRemoveLogServer(const char* protocol, const char* ip, uint16_t port);

    // Interfaces and device lists. The C API has checked the library state and
    // the pointer arguments before any of these runs.
    QX_STATUS QXUpdateInterfaceList();
    QX_STATUS QXGetInterfaceNumber(uint32_t* pNumIfaces);
    QX_STATUS QXGetInterfaceList(QX_INTERFACE_INFO* pIfaceInfos, uint32_t bufferCount, uint32_t* filledCount);
    QX_STATUS QXHasInterface(const char* ifaceID, bool* value);
    QX_STATUS QXOpenInterface(const char* ifaceID, QX_INTERFACE_HANDLE* outHandle);
    QX_STATUS QXCloseInterface(QX_INTERFACE_HANDLE ifaceHandle);
    QX_STATUS QXUpdateDeviceList(QX_INTERFACE_HANDLE ifaceHandle);
    QX_STATUS QXUpdateAllDeviceList();
    QX_STATUS QXGetDeviceNumber(QX_INTERFACE_HANDLE ifaceHandle, uint32_t* pDeviceNumber);
    QX_STATUS QXGetDeviceList(QX_INTERFACE_HANDLE ifaceHandle, QX_DEVICE_BASE_INFO* pDeviceInfos, uint32_t bufferCount,
                              uint32_t* pFilledDeviceCount);
    QX_STATUS QXHasDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, bool* value);

    // The camera of a device handle, asked of every interface in list order;
    // empty when no interface holds it.
    std::shared_ptr<QxCamera> GetCameraByHandle(QX_DEV_HANDLE handle);

    // Library stop. Wakes every fetch that waits now on a camera of any
    // interface and makes later fetches return `status` at once (until a
    // capture is started again).
    void wakeFetches(int status);
    // Closes every open camera of every interface.
    void closeDevices();
    // Searches of an interface list (no lock of their own). A network
    // interface is one of type Ethernet or Wi-Fi.
    static std::shared_ptr<QxInterface> FindInterfaceByMAC(const QxInterfaceList& list,
                                                           const std::vector<unsigned char>& mac);
    static std::shared_ptr<QxInterface> FindInterfaceByIP(const QxInterfaceList& list, const Poco::Net::IPAddress& ip);
    static std::shared_ptr<QxInterface> FindInterfaceByHandle(const QxInterfaceList& list, QX_INTERFACE_HANDLE handle);

    // Test seam: appends an interface to the live list, after those the
    // context made. Not for production use.
    void appendInterfaceForTest(std::shared_ptr<QxInterface> iface);

    // Devices.
    QX_STATUS QXOpenDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, QX_DEV_HANDLE* outDeviceHandle,
                           QX_FW_ERRORCODE* outFwErrorcode);
    QX_STATUS QXOpenDeviceWithIP(QX_INTERFACE_HANDLE ifaceHandle, const char* IP, QX_DEV_HANDLE* outDeviceHandle);
    QX_STATUS QXGetDeviceInterface(QX_DEV_HANDLE hDevice, QX_INTERFACE_HANDLE* pIface);
    QX_STATUS QXForceDeviceIP(QX_INTERFACE_HANDLE ifaceHandle, const char* MAC, const char* newIP,
                              const char* newNetMask, const char* newGateway);
    QX_STATUS QXCloseDevice(QX_DEV_HANDLE hDevice, bool reboot);
    QX_STATUS QXStartCapture(QX_DEV_HANDLE hDevice);
    QX_STATUS QXStopCapture(QX_DEV_HANDLE hDevice);
    QX_STATUS QXSendSoftTrigger(QX_DEV_HANDLE hDevice);
    QX_STATUS QXRegisterEventCallback(QX_DEV_HANDLE hDevice, QX_EVENT_CALLBACK callback, void* userdata);
    QX_STATUS QXRegisterImuCallback(QX_DEV_HANDLE hDevice, QX_IMU_CALLBACK callback, void* userdata);
    QX_STATUS QXFetchFrame(QX_DEV_HANDLE hDevice, QX_FRAME_DATA* pFrame, int timeout);
    QX_STATUS QXGetFrameBufferSize(QX_DEV_HANDLE hDevice, uint32_t* outSize);
    QX_STATUS QXEnqueueBuffer(QX_DEV_HANDLE hDevice, void* buffer, uint32_t bufferSize);
    QX_STATUS QXClearBufferQueue(QX_DEV_HANDLE hDevice);
    QX_STATUS QXGetDeviceInfo(QX_DEV_HANDLE hDevice, QX_DEVICE_BASE_INFO* info);
    QX_STATUS QXGetComponentIDs(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* outComponentIDs);
    QX_STATUS QXEnableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs);
    QX_STATUS QXDisableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs);
    QX_STATUS QXGetEnabledComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* componentIDs);
    QX_STATUS QXGetDeviceFeatureNumber(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t* size);
    QX_STATUS QXGetDeviceFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, QX_FEATURE_INFO* featureInfo,
                                     uint32_t entryCount, uint32_t* filledEntryCount);
    QX_STATUS QXGetDeviceXMLSize(QX_DEV_HANDLE hDevice, uint32_t* size);
    QX_STATUS QXGetDeviceXML(QX_DEV_HANDLE hDevice, char* xml, uint32_t in_size, uint32_t* out_size);

    // Operations of the internal-function table.
    QX_STATUS QXGetDeviceDescriptor(QX_DEV_HANDLE hDevice, char* buffer, int length);
    QX_STATUS QXOverrideDeviceDescriptor(QX_DEV_HANDLE hDevice, const char* descriptor);
    QX_STATUS QXReadRegister(QX_DEV_HANDLE hDevice, uint32_t address, void* buffer, int length);
    QX_STATUS QXWriteRegister(QX_DEV_HANDLE hDevice, uint32_t address, const void* buffer, int length);

    // Typed feature calls: (device, component, feature) first.
    QX_STATUS QXHasFeature(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* value);
    QX_STATUS QXGetFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                               QX_FEATURE_INFO* pFeatureInfo);
    QX_STATUS QXGetIntRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                            QX_INT_RANGE* pIntRange);
    QX_STATUS QXGetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t* pValue);
    QX_STATUS QXSetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t value);
    QX_STATUS QXGetFloatRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                              QX_FLOAT_RANGE* pFloatRange);
    QX_STATUS QXGetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float* pValue);
    QX_STATUS QXSetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float value);
    QX_STATUS QXGetEnumEntryCount(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                  uint32_t* pEntryCount);
    QX_STATUS QXGetEnumEntryInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                 QX_ENUM_ENTRY* pEnumDescription, uint32_t entryCount, uint32_t* pFilledEntryCount);
    QX_STATUS QXGetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t* pValue);
    QX_STATUS QXSetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t value);
    QX_STATUS QXGetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* pValue);
    QX_STATUS QXSetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool value);
    QX_STATUS QXGetStringLength(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                uint32_t* pLength);
    QX_STATUS QXGetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, char* pBuffer,
                          uint32_t bufferSize);
    QX_STATUS QXSetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, const char* pBuffer);
    QX_STATUS QXGetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, void* pStruct,
                          uint32_t structSize);
    QX_STATUS QXSetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, const void* pStruct,
                          uint32_t structSize);
    QX_STATUS QXGetByteArraySize(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                 uint32_t* pSize);
    QX_STATUS QXGetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, void* pBuffer,
                             uint32_t bufferSize);
    QX_STATUS QXSetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                             const void* pBuffer, uint32_t bufferSize);
    QX_STATUS QXGetByteArrayAttr(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                 QX_BYTEARRAY_ATTR* pAttr);

private:
    // The entry of m_interfaces at that address; empty when none. Takes
    // m_mutex for the search only.
    std::shared_ptr<QxInterface> interfaceByHandle(QX_INTERFACE_HANDLE handle);
    // A copy of m_interfaces, taken under m_mutex.
    QxInterfaceList interfacesCopy();

    // The interfaces made at construction (the USB/TCP interface); written by
    // the constructor and the destructor only.
    QxInterfaceList m_baseInterfaces;
    // The live list: the USB/TCP interface first, then the network interfaces
    // in the order they were added.
    QxInterfaceList m_interfaces;  // guarded by m_mutex
    std::mutex m_mutex;
};

}  // namespace orvantis
