// Placeholder bodies; replaced by the real implementation.
#include "qx_device.h"

void OrvantisDevice::dump_all_features() {}

void OrvantisDevice::dumpFeature(uint32_t component, qx_option option, option_info_map& infos, feature_info_map& features) {}

void OrvantisDevice::clear_features() {}

void OrvantisDevice::remove_repeat_exposure_features(feature_info_map& features) {}

bool OrvantisDevice::qx_support_option(uint32_t component, qx_option option) {
    return {};
}

std::string OrvantisDevice::qx_get_option_name(uint32_t component, qx_option option) {
    return {};
}

std::string OrvantisDevice::qx_get_option_descripiton(qx_option option) const {
    return {};
}

bool OrvantisDevice::qx_get_option_info(uint32_t component, qx_option option, option_info& info) {
    return {};
}

bool OrvantisDevice::qx_is_option_read_only(uint32_t component, qx_option option) {
    return {};
}

bool OrvantisDevice::qx_is_option_writable_at_run(uint32_t component, qx_option option) {
    return {};
}

int32_t OrvantisDevice::qx_get_option_visibility(uint32_t component, qx_option option) {
    return {};
}

bool OrvantisDevice::qx_is_support_roi_aec(uint32_t component) const {
    return {};
}

bool OrvantisDevice::qx_get_option_cache(uint32_t component, qx_option option, option_data& data) {
    return {};
}

bool OrvantisDevice::qx_set_option(uint32_t component, qx_option option, option_data& data) {
    return {};
}

bool OrvantisDevice::qx_get_option(uint32_t component, qx_option option, option_data& data) {
    return {};
}

bool OrvantisDevice::qx_set_algorithm_option(qx_option option, int value) {
    return {};
}

int32_t OrvantisDevice::qx_get_algorithm_option(qx_option option) const {
    return {};
}

std::string OrvantisDevice::qx_get_algorithm_option_name(qx_option option) const {
    return {};
}

bool OrvantisDevice::qx_algorithm_option_info_init(qx_option option, option_info* info) const {
    return {};
}

bool OrvantisDevice::is_algorithm_option(uint32_t component, qx_option option) const {
    return {};
}

int32_t OrvantisDevice::qx_get_algorithm_option_type(qx_option option) const {
    return {};
}

bool OrvantisDevice::set_exp_roi(uint32_t component, QX_AEC_ROI_PARAM& roi) {
    return {};
}

