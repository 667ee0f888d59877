// Placeholder bodies: the sub-device model's first cut is being written.
#include "subdevice_model.h"

namespace orvantis {

subdevice_model::subdevice_model(OrvantisDevice* dev, int type, std::string&) : device(dev), stream_type(type) {}
subdevice_model::~subdevice_model()
{
    if (pump_thread.joinable()) pump_thread.join();
}
void subdevice_model::stop_cam_viewer(viewer_model&) { streaming = false; }

}  // namespace orvantis
