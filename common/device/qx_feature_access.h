// The feature calls of one open camera through the SDK forwarders.
#pragma once

#include <QXApi.h>

#include "feature_access.h"

namespace orvantis {

// Lets code written against feature_access work on a real camera without seeing the adapter. An
// object stays with one handle, as no method replaces it.
class qx_feature_access final : public feature_access {
public:
    // The handle is stored without a null check; explicit keeps a bare handle from turning into an
    // accessor unnoticed.
    explicit qx_feature_access(QX_DEV_HANDLE handle) : handle_(handle) {}

    QX_STATUS GetFeatureInfo(uint32_t component, uint32_t feature, QX_FEATURE_INFO* info) override;
    QX_STATUS SetInt(uint32_t component, uint32_t feature, int32_t value) override;
    QX_STATUS SetFloat(uint32_t component, uint32_t feature, float value) override;
    QX_STATUS SetEnum(uint32_t component, uint32_t feature, uint32_t value) override;
    QX_STATUS SetBool(uint32_t component, uint32_t feature, bool value) override;
    QX_STATUS SetString(uint32_t component, uint32_t feature, const char* text) override;
    QX_STATUS SetByteArray(uint32_t component, uint32_t feature, const void* data, uint32_t size) override;
    QX_STATUS SetStruct(uint32_t component, uint32_t feature, const void* data, uint32_t size) override;
    QX_STATUS GetByteArraySize(uint32_t component, uint32_t feature, uint32_t* size) override;
    QX_STATUS GetByteArray(uint32_t component, uint32_t feature, void* data, uint32_t size) override;
    std::string ErrorString(int code) override;

private:
    // Not owned: nothing here closes it. Whoever opened the camera must keep it open while calls
    // are made through this object.
    QX_DEV_HANDLE handle_;
};

}  // namespace orvantis
