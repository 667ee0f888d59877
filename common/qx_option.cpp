// Placeholder bodies; replaced by the real implementation.
#include "qx_option.h"

// Stores the value without a range check, so it reports success for every int; info must point to
// an option.
bool default_set(option_info* info, int value) {
    info->value = value;
    return true;
}

int default_get(option_info* info) {
    return info->value;
}

uint32_t opt2Feature(qx_option) {
    return 0xFFFFFFFFu;
}

qx_option Feature2opt(uint32_t) {
    return kNoOption;
}

bool qx_options::supports(qx_option) const {
    return false;
}
