// The panel's model of one component of an open device (a stream, the
// device itself or its light source). This cut holds what the application
// shell uses: the streaming flag, the device, and stopping the viewer side
// of a stream. The stream pumps, options and regions grow here.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class OrvantisDevice;

namespace orvantis {

class viewer_model;

class subdevice_model {
public:
    subdevice_model(OrvantisDevice* device, int stream_type, std::string& error_text);
    ~subdevice_model();
    subdevice_model(const subdevice_model&) = delete;
    subdevice_model& operator=(const subdevice_model&) = delete;

    // Stops only the viewer side of the stream: clears `streaming` under the
    // view model's mutex, joins the frame pump and quits the stream's view
    // queue.
    void stop_cam_viewer(viewer_model& viewer);

    OrvantisDevice* device = nullptr;
    int stream_type = 0;  // 0 device, 1 light source, 2 depth, 3 colour, 4 left IR, 5 right IR
    std::atomic<bool> streaming{false};
    std::thread pump_thread;
};

}  // namespace orvantis
