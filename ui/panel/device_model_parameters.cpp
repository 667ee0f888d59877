// The panel refresh after a parameter set was applied to the camera.
#include "device_model.h"
#include "qx_device.h"
#include "subdevice_model.h"

namespace orvantis {

void device_model::refresh_options(std::string& message) {
    for (const auto& sub : subdevices) {
        if (!sub) continue;
        if (device != nullptr) device->dump_all_features();
        sub->orvantis_flush_options(message, true);
    }
}

}  // namespace orvantis
