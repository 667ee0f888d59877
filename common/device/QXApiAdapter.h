// The viewer's one seam to the camera SDK: a forwarder per C API function
// the viewer calls, named QXAdapter... for QX..., passing arguments and
// status through unchanged. They are compiled in one object file of their
// own, so a test library can stand in for them at link time.
#pragma once

#include <QXApi.h>

#include <cstdint>

// Library. QXAdapterInitLib is the SDK's public start call: it checks the
// library version (3.6 or a later 3.x, else the process aborts) before
// starting it.
QX_STATUS QXAdapterInitLib();
QX_STATUS QXAdapterDeinitLib();
QX_STATUS QXAdapterLibVersion(QX_VERSION_INFO* version);
// Takes a plain int and returns text instead of a status, so this call has no way to report a
// failure of its own.
const char* QXAdapterErrorString(int code);

// Interfaces.
QX_STATUS QXAdapterUpdateInterfaceList();
QX_STATUS QXAdapterGetInterfaceNumber(uint32_t* count);
// The returned status and the count in filled are separate results: check the status first, then
// read no more entries than filled reports.
QX_STATUS QXAdapterGetInterfaceList(QX_INTERFACE_INFO* infos, uint32_t capacity, uint32_t* filled);
// The handle comes back through outHandle and the return value carries only the status, so test
// the status before using the handle.
QX_STATUS QXAdapterOpenInterface(const char* ifaceID, QX_INTERFACE_HANDLE* outHandle);
QX_STATUS QXAdapterCloseInterface(QX_INTERFACE_HANDLE iface);
// Four const char* arguments stand in a row, so the compiler cannot catch a swapped netmask and
// gateway; keep the order as declared.
QX_STATUS QXAdapterForceDeviceIP(QX_INTERFACE_HANDLE iface, const char* mac, const char* ip, const char* netmask,
                                 const char* gateway);

// Devices.
QX_STATUS QXAdapterUpdateDeviceList(QX_INTERFACE_HANDLE iface);
QX_STATUS QXAdapterGetDeviceNumber(QX_INTERFACE_HANDLE iface, uint32_t* count);
QX_STATUS QXAdapterGetDeviceList(QX_INTERFACE_HANDLE iface, QX_DEVICE_BASE_INFO* infos, uint32_t capacity,
                                 uint32_t* filled);
// ColorIspInitSetting takes the interface type and firmware version from this record to choose the
// black-level rows, and ends with this call's status when it fails.
QX_STATUS QXAdapterGetDeviceInfo(QX_DEV_HANDLE device, QX_DEVICE_BASE_INFO* info);
// Opening by ID can report a firmware code beside the status. The open by IP below has no such
// output, so a caller that switches to it loses that detail.
QX_STATUS QXAdapterOpenDevice(QX_INTERFACE_HANDLE iface, const char* deviceID, QX_DEV_HANDLE* outDevice,
                              QX_FW_ERRORCODE* outFwErrorCode);
QX_STATUS QXAdapterOpenDeviceWithIP(QX_INTERFACE_HANDLE iface, const char* ip, QX_DEV_HANDLE* outDevice);
// reboot has no default value, so each caller has to decide it explicitly.
QX_STATUS QXAdapterCloseDevice(QX_DEV_HANDLE device, bool reboot);
QX_STATUS QXAdapterRegisterEventCallback(QX_DEV_HANDLE device, QX_EVENT_CALLBACK callback, void* userData);

// Components.
QX_STATUS QXAdapterGetComponentIDs(QX_DEV_HANDLE device, QX_COMPONENT_ID* outComponents);
QX_STATUS QXAdapterEnableComponents(QX_DEV_HANDLE device, QX_COMPONENT_ID components);
QX_STATUS QXAdapterDisableComponents(QX_DEV_HANDLE device, QX_COMPONENT_ID components);

// Features.
QX_STATUS QXAdapterHasFeature(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool* value);
QX_STATUS QXAdapterGetFeatureInfo(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                  QX_FEATURE_INFO* info);
QX_STATUS QXAdapterSetInt(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, int32_t value);
QX_STATUS QXAdapterGetInt(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, int32_t* value);
QX_STATUS QXAdapterGetIntRange(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, QX_INT_RANGE* range);
QX_STATUS QXAdapterSetFloat(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, float value);
QX_STATUS QXAdapterGetFloat(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, float* value);
QX_STATUS QXAdapterGetFloatRange(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                 QX_FLOAT_RANGE* range);
// Enum values are unsigned while integer features are signed, and C++ converts between them
// silently: -1 passed here arrives as 4294967295.
QX_STATUS QXAdapterSetEnum(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t value);
QX_STATUS QXAdapterGetEnum(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t* value);
QX_STATUS QXAdapterGetEnumEntryCount(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                     uint32_t* count);
// capacity counts entries, not bytes: read_color_sizes passes 10 for a vector of 10 entries, and
// caps filled at that number before it indexes.
QX_STATUS QXAdapterGetEnumEntryInfo(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                    QX_ENUM_ENTRY* entries, uint32_t capacity, uint32_t* filled);
// Any nonzero number converts to true on the way in, so a feature with more than two settings
// cannot be written through this call.
QX_STATUS QXAdapterSetBool(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool value);
QX_STATUS QXAdapterGetBool(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool* value);
QX_STATUS QXAdapterSetString(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, const char* text);
QX_STATUS QXAdapterGetString(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, char* buffer,
                             uint32_t bufferSize);
QX_STATUS QXAdapterGetStringLength(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t* length);
QX_STATUS QXAdapterSetByteArray(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, const void* buffer,
                                uint32_t size);
// The caller owns the buffer and gives its length in bytes. load_isp_blob asks
// QXAdapterGetByteArraySize first and allocates exactly that many.
QX_STATUS QXAdapterGetByteArray(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, void* buffer,
                                uint32_t size);
// Success with a size of 0 is possible for callers to meet; load_isp_blob takes it as nothing
// stored and skips the read.
QX_STATUS QXAdapterGetByteArraySize(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t* size);
QX_STATUS QXAdapterGetByteArrayAttr(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                    QX_BYTEARRAY_ATTR* attr);
// The buffer is untyped, so the compiler cannot check that the struct matches the feature; pass
// sizeof the same object whose address is given.
QX_STATUS QXAdapterSetStruct(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, const void* buffer,
                             uint32_t size);
QX_STATUS QXAdapterGetStruct(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, void* buffer,
                             uint32_t size);

// Capture.
QX_STATUS QXAdapterGetFrameBufferSize(QX_DEV_HANDLE device, uint32_t* size);
QX_STATUS QXAdapterStartCapture(QX_DEV_HANDLE device);
QX_STATUS QXAdapterStopCapture(QX_DEV_HANDLE device);
QX_STATUS QXAdapterSendSoftTrigger(QX_DEV_HANDLE device);
QX_STATUS QXAdapterClearBufferQueue(QX_DEV_HANDLE device);
QX_STATUS QXAdapterFetchFrame(QX_DEV_HANDLE device, QX_FRAME_DATA* frame, int timeoutMs);
// Only the address and size are forwarded and the adapter keeps no record of them, so the caller
// has to keep track of the buffers it handed over.
QX_STATUS QXAdapterEnqueueBuffer(QX_DEV_HANDLE device, void* buffer, uint32_t size);
