// The SDK forwarders: each calls its C API function once and returns what
// it returns.
#include "QXApiAdapter.h"

// No record is kept here that the library was initialised; the returned status is all the caller
// gets.
QX_STATUS QXAdapterInitLib() { return QXInitLib(); }

// Calls are not counted here, so matching this with QXAdapterInitLib is up to the caller.
QX_STATUS QXAdapterDeinitLib() { return QXDeinitLib(); }

QX_STATUS QXAdapterLibVersion(QX_VERSION_INFO* version) { return QXLibVersion(version); }

// Returns text instead of a status. The pointer is the SDK's own and is not copied, so the caller
// must not free it.
const char* QXAdapterErrorString(int code) { return QXErrorString(code); }

QX_STATUS QXAdapterUpdateInterfaceList() { return QXUpdateInterfaceList(); }

QX_STATUS QXAdapterGetInterfaceNumber(uint32_t* count) { return QXGetInterfaceNumber(count); }

// The adapter cannot compare capacity with the real length of infos; the caller must pass a
// matching pair.
QX_STATUS QXAdapterGetInterfaceList(QX_INTERFACE_INFO* infos, uint32_t capacity, uint32_t* filled) {
    return QXGetInterfaceList(infos, capacity, filled);
}

// outHandle is not cleared first, so a caller that wants a known value after a failure has to set
// it beforehand.
QX_STATUS QXAdapterOpenInterface(const char* ifaceID, QX_INTERFACE_HANDLE* outHandle) {
    return QXOpenInterface(ifaceID, outHandle);
}

QX_STATUS QXAdapterCloseInterface(QX_INTERFACE_HANDLE iface) { return QXCloseInterface(iface); }

// Four strings of the same type follow each other, so swapping two of them still compiles; keep
// the order mac, ip, netmask, gateway.
QX_STATUS QXAdapterForceDeviceIP(QX_INTERFACE_HANDLE iface, const char* mac, const char* ip, const char* netmask,
                                 const char* gateway) {
    return QXForceDeviceIP(iface, mac, ip, netmask, gateway);
}

QX_STATUS QXAdapterUpdateDeviceList(QX_INTERFACE_HANDLE iface) { return QXUpdateDeviceList(iface); }

QX_STATUS QXAdapterGetDeviceNumber(QX_INTERFACE_HANDLE iface, uint32_t* count) {
    return QXGetDeviceNumber(iface, count);
}

QX_STATUS QXAdapterGetDeviceList(QX_INTERFACE_HANDLE iface, QX_DEVICE_BASE_INFO* infos, uint32_t capacity,
                                 uint32_t* filled) {
    return QXGetDeviceList(iface, infos, capacity, filled);
}

QX_STATUS QXAdapterGetDeviceInfo(QX_DEV_HANDLE device, QX_DEVICE_BASE_INFO* info) {
    return QXGetDeviceInfo(device, info);
}

// Has two outputs besides the status: the device handle and a firmware error code.
QX_STATUS QXAdapterOpenDevice(QX_INTERFACE_HANDLE iface, const char* deviceID, QX_DEV_HANDLE* outDevice,
                              QX_FW_ERRORCODE* outFwErrorCode) {
    return QXOpenDevice(iface, deviceID, outDevice, outFwErrorCode);
}

// Unlike the open by ID, this one offers no firmware error code, so a failure is described by the
// status alone.
QX_STATUS QXAdapterOpenDeviceWithIP(QX_INTERFACE_HANDLE iface, const char* ip, QX_DEV_HANDLE* outDevice) {
    return QXOpenDeviceWithIP(iface, ip, outDevice);
}

// The capture wrapper keeps the handle it was registered with and uses it on its fetch thread, so
// unregister there before closing the device.
QX_STATUS QXAdapterCloseDevice(QX_DEV_HANDLE device, bool reboot) { return QXCloseDevice(device, reboot); }

// userData is passed on as a bare pointer; what it points to must live as long as the callback can
// still be called.
QX_STATUS QXAdapterRegisterEventCallback(QX_DEV_HANDLE device, QX_EVENT_CALLBACK callback, void* userData) {
    return QXRegisterEventCallback(device, callback, userData);
}

QX_STATUS QXAdapterGetComponentIDs(QX_DEV_HANDLE device, QX_COMPONENT_ID* outComponents) {
    return QXGetComponentIDs(device, outComponents);
}

QX_STATUS QXAdapterEnableComponents(QX_DEV_HANDLE device, QX_COMPONENT_ID components) {
    return QXEnableComponents(device, components);
}

QX_STATUS QXAdapterDisableComponents(QX_DEV_HANDLE device, QX_COMPONENT_ID components) {
    return QXDisableComponents(device, components);
}

// The status tells whether the query worked and value carries the answer, so test the status
// before reading value.
QX_STATUS QXAdapterHasFeature(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool* value) {
    return QXHasFeature(device, component, feature, value);
}

QX_STATUS QXAdapterGetFeatureInfo(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                  QX_FEATURE_INFO* info) {
    return QXGetFeatureInfo(device, component, feature, info);
}

// feature is a plain number in all the typed getters and setters, so the compiler cannot notice an
// integer call for a feature of another type.
QX_STATUS QXAdapterSetInt(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, int32_t value) {
    return QXSetInt(device, component, feature, value);
}

QX_STATUS QXAdapterGetInt(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, int32_t* value) {
    return QXGetInt(device, component, feature, value);
}

QX_STATUS QXAdapterGetIntRange(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, QX_INT_RANGE* range) {
    return QXGetIntRange(device, component, feature, range);
}

QX_STATUS QXAdapterSetFloat(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, float value) {
    return QXSetFloat(device, component, feature, value);
}

QX_STATUS QXAdapterGetFloat(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, float* value) {
    return QXGetFloat(device, component, feature, value);
}

QX_STATUS QXAdapterGetFloatRange(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                 QX_FLOAT_RANGE* range) {
    return QXGetFloatRange(device, component, feature, range);
}

// Takes an unsigned value, unlike the integer setter; a negative argument would be converted to a
// large number.
QX_STATUS QXAdapterSetEnum(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t value) {
    return QXSetEnum(device, component, feature, value);
}

QX_STATUS QXAdapterGetEnum(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t* value) {
    return QXGetEnum(device, component, feature, value);
}

QX_STATUS QXAdapterGetEnumEntryCount(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                     uint32_t* count) {
    return QXGetEnumEntryCount(device, component, feature, count);
}

// As with the other lists, capacity is the caller's promise about entries, and filled is a
// separate output.
QX_STATUS QXAdapterGetEnumEntryInfo(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                    QX_ENUM_ENTRY* entries, uint32_t capacity, uint32_t* filled) {
    return QXGetEnumEntryInfo(device, component, feature, entries, capacity, filled);
}

QX_STATUS QXAdapterSetBool(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool value) {
    return QXSetBool(device, component, feature, value);
}

QX_STATUS QXAdapterGetBool(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool* value) {
    return QXGetBool(device, component, feature, value);
}

// No length is passed, so text has to be a terminated C string.
QX_STATUS QXAdapterSetString(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, const char* text) {
    return QXSetString(device, component, feature, text);
}

// The adapter adds no terminator and does not check that buffer really holds bufferSize.
QX_STATUS QXAdapterGetString(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, char* buffer,
                             uint32_t bufferSize) {
    return QXGetString(device, component, feature, buffer, bufferSize);
}

// The length is passed back as reported; nothing is added or removed here for a terminator.
QX_STATUS QXAdapterGetStringLength(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                   uint32_t* length) {
    return QXGetStringLength(device, component, feature, length);
}

// The void pointer accepts data of any type, so a wrong size is not caught at compile time.
QX_STATUS QXAdapterSetByteArray(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, const void* buffer,
                                uint32_t size) {
    return QXSetByteArray(device, component, feature, buffer, size);
}

QX_STATUS QXAdapterGetByteArray(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, void* buffer,
                                uint32_t size) {
    return QXGetByteArray(device, component, feature, buffer, size);
}

QX_STATUS QXAdapterGetByteArraySize(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t* size) {
    return QXGetByteArraySize(device, component, feature, size);
}

QX_STATUS QXAdapterGetByteArrayAttr(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                    QX_BYTEARRAY_ATTR* attr) {
    return QXGetByteArrayAttr(device, component, feature, attr);
}

// Has the same parameters as the byte-array setter, so mixing up the two compiles. Pass the size
// of the structure itself, not that of a pointer to it.
QX_STATUS QXAdapterSetStruct(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, const void* buffer,
                             uint32_t size) {
    return QXSetStruct(device, component, feature, buffer, size);
}

// buffer is written through an untyped pointer, so its structure must match the feature asked for.
QX_STATUS QXAdapterGetStruct(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, void* buffer,
                             uint32_t size) {
    return QXGetStruct(device, component, feature, buffer, size);
}

QX_STATUS QXAdapterGetFrameBufferSize(QX_DEV_HANDLE device, uint32_t* size) {
    return QXGetFrameBufferSize(device, size);
}

// Does not make the capture wrapper fetch: its thread waits for fetch_enabled, which is set
// separately.
QX_STATUS QXAdapterStartCapture(QX_DEV_HANDLE device) { return QXStartCapture(device); }

// Leaves fetch_enabled as it is, so a running fetch thread goes on calling until that flag is
// cleared.
QX_STATUS QXAdapterStopCapture(QX_DEV_HANDLE device) { return QXStopCapture(device); }

// The wrapper repeats the send while this gives QX_ERR_BUSY, so the code must arrive unchanged;
// another retry here would also escape its exit test.
QX_STATUS QXAdapterSendSoftTrigger(QX_DEV_HANDLE device) { return QXSendSoftTrigger(device); }

// Concerns the SDK's buffers; the wrapper's source queues are emptied separately when it
// registers.
QX_STATUS QXAdapterClearBufferQueue(QX_DEV_HANDLE device) { return QXClearBufferQueue(device); }

// The fetch thread calls this repeatedly with one frame object and takes any status but QX_SUCCESS
// as a failed try. A longer timeoutMs also lengthens the wait when that thread is being ended.
QX_STATUS QXAdapterFetchFrame(QX_DEV_HANDLE device, QX_FRAME_DATA* frame, int timeoutMs) {
    return QXFetchFrame(device, frame, timeoutMs);
}

// The adapter takes no ownership and makes no copy, so the caller must keep the buffer alive while
// the SDK can use it.
QX_STATUS QXAdapterEnqueueBuffer(QX_DEV_HANDLE device, void* buffer, uint32_t size) {
    return QXEnqueueBuffer(device, buffer, size);
}
