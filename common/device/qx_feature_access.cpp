/*
 * Passes feature calls on to the SDK adapter, adding the camera handle the object was built with,
 * so a caller names just a component and a feature. Nothing is cached, checked or retried: each
 * status comes back as the adapter gave it. The error text lookup is the one call that needs no
 * handle and returns text instead of a status.
 */
#include "qx_feature_access.h"

#include "QXApiAdapter.h"

namespace orvantis {

// info is filled by the adapter, so the returned status must be read before its contents are used.
QX_STATUS qx_feature_access::GetFeatureInfo(uint32_t component, uint32_t feature, QX_FEATURE_INFO* info) {
    return QXAdapterGetFeatureInfo(handle_, component, feature, info);
}

QX_STATUS qx_feature_access::SetInt(uint32_t component, uint32_t feature, int32_t value) {
    return QXAdapterSetInt(handle_, component, feature, value);
}

QX_STATUS qx_feature_access::SetFloat(uint32_t component, uint32_t feature, float value) {
    return QXAdapterSetFloat(handle_, component, feature, value);
}

QX_STATUS qx_feature_access::SetEnum(uint32_t component, uint32_t feature, uint32_t value) {
    return QXAdapterSetEnum(handle_, component, feature, value);
}

QX_STATUS qx_feature_access::SetBool(uint32_t component, uint32_t feature, bool value) {
    return QXAdapterSetBool(handle_, component, feature, value);
}

QX_STATUS qx_feature_access::SetString(uint32_t component, uint32_t feature, const char* text) {
    return QXAdapterSetString(handle_, component, feature, text);
}

QX_STATUS qx_feature_access::SetByteArray(uint32_t component, uint32_t feature, const void* data, uint32_t size) {
    return QXAdapterSetByteArray(handle_, component, feature, data, size);
}

QX_STATUS qx_feature_access::SetStruct(uint32_t component, uint32_t feature, const void* data, uint32_t size) {
    return QXAdapterSetStruct(handle_, component, feature, data, size);
}

QX_STATUS qx_feature_access::GetByteArraySize(uint32_t component, uint32_t feature, uint32_t* size) {
    return QXAdapterGetByteArraySize(handle_, component, feature, size);
}

QX_STATUS qx_feature_access::GetByteArray(uint32_t component, uint32_t feature, void* data, uint32_t size) {
    return QXAdapterGetByteArray(handle_, component, feature, data, size);
}

std::string qx_feature_access::ErrorString(int code) {
    const char* text = QXAdapterErrorString(code);
    // Building a std::string from a null pointer is undefined behaviour, so a code without text
    // gives an empty string. The return value is a copy and does not depend on the adapter's
    // pointer staying valid.
    return text != nullptr ? text : "";
}

}  // namespace orvantis
