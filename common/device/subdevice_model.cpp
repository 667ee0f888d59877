// The sub-device model's first cut: construction and stopping the viewer
// side of a stream.
#include "subdevice_model.h"

#include <mutex>
#include <string>

#include "qx_device.h"
#include "viewer_model.h"

namespace orvantis {

subdevice_model::subdevice_model(OrvantisDevice* dev, int type, std::string&) : device(dev), stream_type(type) {}

subdevice_model::~subdevice_model()
{
    if (pump_thread.joinable()) pump_thread.join();
}

void subdevice_model::stop_cam_viewer(viewer_model& viewer)
{
    std::string message = "Stopping streaming of ";
    {
        std::lock_guard<std::mutex> lock(viewer.streams_mutex);
        streaming = false;
        // The pump ends once it sees `streaming` clear; it never takes
        // streams_mutex.
        if (pump_thread.joinable()) pump_thread.join();
        message += OrvantisDevice::get_stream_name(stream_type);
        // The stream's view queue is quit here once the stream tiles have
        // their queues.
    }
    viewer.notifications.add_log(message);
}

}  // namespace orvantis
