// Placeholder bodies; replaced by the real implementation.
#include "qx_device.h"

orvantis_cam_configure OrvantisDevice::gen_cam_int_config(uint32_t component, uint32_t feature, int value) {
    return {};
}

orvantis_cam_configure OrvantisDevice::gen_cam_enum_config(uint32_t component, uint32_t feature, int value) {
    return {};
}

orvantis_cam_configure OrvantisDevice::gen_cam_float_config(uint32_t component, uint32_t feature, float value) {
    return {};
}

orvantis_cam_configure OrvantisDevice::gen_cam_bool_config(uint32_t component, uint32_t feature, bool value) {
    return {};
}

void OrvantisDevice::search_bind_feat(const QX_FEAT_INFO& key, std::vector<QX_FEAT_INFO>& out) const {}

int OrvantisDevice::update_configs(orvantis_cam_configure entry) {
    return {};
}

int OrvantisDevice::rewrite_configs() {
    return {};
}

