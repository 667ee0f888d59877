// Placeholder bodies: the device model's first cut is being written.
#include "device_model.h"

#include "qx_device.h"
#include "subdevice_model.h"

bool b_load_parameters = true;

namespace orvantis {

device_model::device_model(OrvantisDevice* dev, std::string&, viewer_model& v, bool is_live)
    : device(dev), viewer(&v), id(dev ? dev->get_info().id : ""), live(is_live)
{
}
device_model::~device_model() = default;
void device_model::draw_controls(float, float, float, ux_window&, std::string&, device_model*&, viewer_model&, float,
                                 std::vector<action>&, bool, json_loading_func, bool)
{
}
void device_model::remove_recording_file() {}

}  // namespace orvantis
