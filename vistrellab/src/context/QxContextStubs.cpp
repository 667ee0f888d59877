// Placeholder bodies of the context's device and feature operations behind the
// C API: each answers QX_ERR_NOT_IMPLEMENTED until the device calls and the
// typed feature calls land. The log-control operations live in
// QxContextLog.cpp, the interface and device-list operations in QxContext.cpp.
#include "context/QxContext.h"

namespace orvantis {

// The parameters are unnamed and nothing is read or written, so both outputs keep whatever the
// caller had in them and only the returned status tells the outcome.
QX_STATUS QxContext::QXOpenDevice(QX_INTERFACE_HANDLE, const char*, QX_DEV_HANDLE*, QX_FW_ERRORCODE*) { return QX_ERR_NOT_IMPLEMENTED; }
// No handle is produced, so a caller that left its QX_DEV_HANDLE uninitialised must not use it
// after this call.
QX_STATUS QxContext::QXOpenDeviceWithIP(QX_INTERFACE_HANDLE, const char*, QX_DEV_HANDLE*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetDeviceInterface(QX_DEV_HANDLE, QX_INTERFACE_HANDLE*) { return QX_ERR_NOT_IMPLEMENTED; }
// The four strings are never looked at: null or malformed text gets the same status as any other.
QX_STATUS QxContext::QXForceDeviceIP(QX_INTERFACE_HANDLE, const char*, const char*, const char*, const char*) { return QX_ERR_NOT_IMPLEMENTED; }
// The handle is neither checked nor released and the bool has no effect, so repeated calls with
// one handle all return the same status.
QX_STATUS QxContext::QXCloseDevice(QX_DEV_HANDLE, bool) { return QX_ERR_NOT_IMPLEMENTED; }
// No state is kept between calls: start and stop can come in any order, or twice in a row, with
// the same answer.
QX_STATUS QxContext::QXStartCapture(QX_DEV_HANDLE) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXStopCapture(QX_DEV_HANDLE) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXSendSoftTrigger(QX_DEV_HANDLE) { return QX_ERR_NOT_IMPLEMENTED; }
// Neither the function pointer nor the void* is stored, so this registration leads to no callback
// and the object behind the void* need not outlive the call.
QX_STATUS QxContext::QXRegisterEventCallback(QX_DEV_HANDLE, QX_EVENT_CALLBACK, void*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXRegisterImuCallback(QX_DEV_HANDLE, QX_IMU_CALLBACK, void*) { return QX_ERR_NOT_IMPLEMENTED; }
// Returns at once whatever the int holds, and leaves the frame structure unfilled.
QX_STATUS QxContext::QXFetchFrame(QX_DEV_HANDLE, QX_FRAME_DATA*, int) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetFrameBufferSize(QX_DEV_HANDLE, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
// The buffer pointer is not kept, so the memory stays with the caller, who may free it as soon as
// the call returns.
QX_STATUS QxContext::QXEnqueueBuffer(QX_DEV_HANDLE, void*, uint32_t) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXClearBufferQueue(QX_DEV_HANDLE) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetDeviceInfo(QX_DEV_HANDLE, QX_DEVICE_BASE_INFO*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetComponentIDs(QX_DEV_HANDLE, QX_COMPONENT_ID*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXEnableComponents(QX_DEV_HANDLE, QX_COMPONENT_ID) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXDisableComponents(QX_DEV_HANDLE, QX_COMPONENT_ID) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetEnabledComponents(QX_DEV_HANDLE, QX_COMPONENT_ID*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetDeviceFeatureNumber(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
// Neither the array nor the count output is written, so a caller must test the status before it
// loops up to that count.
QX_STATUS QxContext::QXGetDeviceFeatureInfo(QX_DEV_HANDLE, QX_COMPONENT_ID, QX_FEATURE_INFO*, uint32_t, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetDeviceXMLSize(QX_DEV_HANDLE, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
// The text buffer gets no terminating NUL, not even for an empty string, so its content must not
// be printed on this status.
QX_STATUS QxContext::QXGetDeviceXML(QX_DEV_HANDLE, char*, uint32_t, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetDeviceDescriptor(QX_DEV_HANDLE, char*, int) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXOverrideDeviceDescriptor(QX_DEV_HANDLE, const char*) { return QX_ERR_NOT_IMPLEMENTED; }
// The int is not range-checked: zero or a negative value returns the same status, and the memory
// behind the void* is untouched.
QX_STATUS QxContext::QXReadRegister(QX_DEV_HANDLE, uint32_t, void*, int) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXWriteRegister(QX_DEV_HANDLE, uint32_t, const void*, int) { return QX_ERR_NOT_IMPLEMENTED; }
// The bool is not set to false, so the status must be tested first: this answer says nothing about
// whether the feature exists.
QX_STATUS QxContext::QXHasFeature(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, bool*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetFeatureInfo(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, QX_FEATURE_INFO*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetIntRange(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, QX_INT_RANGE*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetInt(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, int32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
// The value is dropped, not cached, so a later QXGetInt cannot give it back.
QX_STATUS QxContext::QXSetInt(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, int32_t) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetFloatRange(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, QX_FLOAT_RANGE*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetFloat(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, float*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXSetFloat(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, float) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetEnumEntryCount(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
// As with the feature list, the entry array and the count output both stay as the caller passed
// them.
QX_STATUS QxContext::QXGetEnumEntryInfo(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, QX_ENUM_ENTRY*, uint32_t, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetEnum(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXSetEnum(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, uint32_t) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetBool(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, bool*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXSetBool(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, bool) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetStringLength(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
// The buffer is left as it was, so a size of zero or a null pointer makes no difference here.
QX_STATUS QxContext::QXGetString(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, char*, uint32_t) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXSetString(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, const char*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetStruct(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, void*, uint32_t) { return QX_ERR_NOT_IMPLEMENTED; }
// The source bytes are not read or copied; the caller's structure can go out of scope right after
// the call.
QX_STATUS QxContext::QXSetStruct(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, const void*, uint32_t) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetByteArraySize(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, uint32_t*) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetByteArray(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, void*, uint32_t) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXSetByteArray(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, const void*, uint32_t) { return QX_ERR_NOT_IMPLEMENTED; }
QX_STATUS QxContext::QXGetByteArrayAttr(QX_DEV_HANDLE, QX_COMPONENT_ID, uint32_t, QX_BYTEARRAY_ATTR*) { return QX_ERR_NOT_IMPLEMENTED; }

}  // namespace orvantis
