// The feature calls of one camera that parameter sets and the camera's
// storage block make. The viewer binds them to the SDK forwarders
// (qx_feature_access); tests bind them to an in-memory camera.
#pragma once

#include <QXApi.h>

#include <cstdint>
#include <string>

namespace orvantis {

class feature_access {
public:
    virtual ~feature_access() = default;

    virtual QX_STATUS GetFeatureInfo(uint32_t component, uint32_t feature, QX_FEATURE_INFO* info) = 0;
    virtual QX_STATUS SetInt(uint32_t component, uint32_t feature, int32_t value) = 0;
    virtual QX_STATUS SetFloat(uint32_t component, uint32_t feature, float value) = 0;
    virtual QX_STATUS SetEnum(uint32_t component, uint32_t feature, uint32_t value) = 0;
    virtual QX_STATUS SetBool(uint32_t component, uint32_t feature, bool value) = 0;
    // A zero-terminated text.
    virtual QX_STATUS SetString(uint32_t component, uint32_t feature, const char* text) = 0;
    virtual QX_STATUS SetByteArray(uint32_t component, uint32_t feature, const void* data, uint32_t size) = 0;
    virtual QX_STATUS SetStruct(uint32_t component, uint32_t feature, const void* data, uint32_t size) = 0;
    virtual QX_STATUS GetByteArraySize(uint32_t component, uint32_t feature, uint32_t* size) = 0;
    virtual QX_STATUS GetByteArray(uint32_t component, uint32_t feature, void* data, uint32_t size) = 0;
    // The status's text.
    virtual std::string ErrorString(int code) = 0;
};

}  // namespace orvantis
