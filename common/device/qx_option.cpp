/*
 * Turns option numbers into camera feature ids and back through one shared table, and passes
 * support queries to the device.
 */
#include "qx_option.h"

#include "liborvantis.h"
#include "qx_device.h"
#include "qx_option_table.h"

bool default_set(option_info* info, int value) {
    info->value = value;
    return true;
}

int default_get(option_info* info) { return info->value; }

uint32_t opt2Feature(qx_option option) {
    const camera_option_row* row = camera_option_row_of(option);
    return row != nullptr ? row->feature : 0xFFFFFFFFu;
}

qx_option Feature2opt(uint32_t feature) {
    for (size_t i = 0; i < kCameraOptionTable.size(); ++i) {
        // The row index is the option number: 0x1500 sits in row 12, so it gives option 12.
        if (kCameraOptionTable[i].feature == feature) return static_cast<qx_option>(i);
    }
    return kNoOption;
}

bool qx_options::supports(qx_option option) const {
    LOG_DEBUG("=== qx_options, supports");
    // Without a device, nothing is supported.
    return device != nullptr && device->qx_support_option(component, option);
}
