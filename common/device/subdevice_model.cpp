// The sub-device model's first cut: construction and stopping the viewer
// side of a stream.
#include "subdevice_model.h"

#include <mutex>
#include <string>

#include "qx_device.h"
#include "viewer_model.h"

namespace orvantis {

// The device pointer is stored as given and not released by the destructor, so the caller keeps
// ownership. The error text is left untouched.
subdevice_model::subdevice_model(OrvantisDevice* dev, int type, std::string&) : device(dev), stream_type(type) {}

uint32_t subdevice_model::component_of(int) { return 0; }
// Any mode is accepted and 0 returned; the value is kept in the model and no device call is made.
int subdevice_model::set_depth_frame_analytical_model(int mode)
{
    depth_analytical_model = mode;
    return 0;
}
int subdevice_model::get_depth_frame_analytical_model() const { return depth_analytical_model; }
int subdevice_model::support_depth_roi_show() const { return 0; }
bool subdevice_model::support_aec_roi_show() const { return false; }
void subdevice_model::set_roi_draw_flag(bool on) { roi_draw_flag = on; }
bool subdevice_model::get_roi_draw_flag() const { return roi_draw_flag; }
void subdevice_model::update_roi_info() { roi_points.clear(); }
// Both overloads empty the point list and this one ignores its arguments, so get_roi_info hands
// out an empty list afterwards.
void subdevice_model::update_roi_info(float2, float2) { roi_points.clear(); }
void subdevice_model::get_roi_info(std::vector<float2>& out) const { out = roi_points; }
void subdevice_model::update_roi_draw_type(int type) { roi_draw_type = type; }
int subdevice_model::get_roi_fraw_type() const { return roi_draw_type; }
float subdevice_model::get_draw_color_alpha() const { return 0.9f; }
bool subdevice_model::set_aec_roi(std::string&) { return false; }
float subdevice_model::fps() const { return -1; }
int subdevice_model::frame_times() const { return 0; }
int subdevice_model::resolution() const { return last_resolution; }
bool subdevice_model::isRuning() const { return false; }
bool subdevice_model::update_resolution() { return false; }

subdevice_model::~subdevice_model()
{
    // Destroying a std::thread that is still joinable ends the program, so the pump is joined
    // first; this blocks until the pump returns.
    if (pump_thread.joinable()) pump_thread.join();
}

void subdevice_model::stop_cam_viewer(viewer_model& viewer)
{
    std::string message = "Stopping streaming of ";
    {
        std::lock_guard<std::mutex> lock(viewer.streams_mutex);
        // Cleared before the join, since the join would otherwise wait for a pump that has not
        // been told to end.
        streaming = false;
        // The pump ends once it sees `streaming` clear; it never takes
        // streams_mutex.
        if (pump_thread.joinable()) pump_thread.join();
        message += OrvantisDevice::get_stream_name(stream_type);
        // The stream's view queue is quit here once the stream tiles have
        // their queues.
    }
    // Logged after the lock's scope has closed, so add_log runs without streams_mutex held. The
    // message is added even when no pump was running.
    viewer.notifications.add_log(message);
}

}  // namespace orvantis
