// The viewer program: command line, single-instance lock, start-up in a
// fixed order, the frame loop and the ordered shutdown.
#include "viewer_main.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QXApiAdapter.h"
#include "device_detection.h"
#include "device_list.h"
#include "device_model.h"
#include "frame_loop.h"
#include "gl_api.h"
#include "liborvantis.h"
#include "lock_file.h"
#include "qx_device.h"
#include "qx_ip_setting.h"
#include "subdevice_model.h"
#include "ux_window.h"
#include "viewer_app.h"
#include "viewer_model.h"

namespace {

constexpr const char* kProgramName = "orvantis-viewer";
constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 6;
constexpr int kVersionPatch = 3;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

constexpr const char* kDebugOption = "-debug";
constexpr const char* kOpenGlOption = "-opengl";
constexpr int kDebugWorkMode = 1;

void read_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kDebugOption) == 0) viewer_work_mode = kDebugWorkMode;
        if (std::strcmp(argv[i], kOpenGlOption) == 0) orvantis::gl::opengl_log_enable(true);
    }
}

// Every argument is opened as an input file and closed again; nothing is
// loaded from it.
void touch_arguments(int argc, char** argv, std::string& error_message) {
    for (int i = 1; i < argc; ++i) {
        try {
            std::ifstream file(argv[i]);
            file.close();
        } catch (const std::exception& e) {
            error_message = e.what();
        }
    }
}

// The viewer side of every running stream, then the device; the models stay.
void stop_all_devices(orvantis::device_models_list& device_models, orvantis::viewer_model& viewer) {
    for (auto& model : device_models) {
        for (auto& sub : model->subdevices) {
            if (sub && sub->streaming) sub->stop_cam_viewer(viewer);
        }
        if (model->device != nullptr) model->device->device_stop();
    }
}

}  // namespace

int orvantis_viewer_main(int argc, char** argv) {
    read_options(argc, argv);

    const std::string lock_path = lock_file_path(kProgramName);
    const std::string already_running = std::string(kProgramName) + " already running!\n";
    int lock_fd = -1;  // stays open, holding the lock, for the life of the process
    if (take_instance_lock(lock_path, lock_fd) == instance_lock::held_elsewhere) {
        std::printf("%s", already_running.c_str());
        std::fflush(stdout);
        LOG_DEBUG("already running\n");
        return kExitOk;
    }

    // Outlives the window: the window's loader thread runs the load handler,
    // which uses it, until the window is gone. It is destroyed (its thread
    // joined) before main returns, while the SDK and the log still exist.
    std::unique_ptr<orvantis::device_detection> detector;
    try {
        orvantis::ux_window window(kProgramName, kVersionMajor, kVersionMinor, kVersionPatch);
        QXAdapterInitLib();

        std::vector<orvantis::QX_DEVICE_INFO> device_names;
        device_list devices;
        detector = std::make_unique<orvantis::device_detection>();
        std::string error_message;
        auto device_models = std::make_shared<orvantis::device_models_list>();
        orvantis::viewer_model viewer;
        auto ip_setting = std::make_unique<qx_ip_setting>();

        window.on_file_drop = [](std::string) {};
        touch_arguments(argc, argv, error_message);
        window.on_load = [&] {
            LOG_DEBUG("=== window.on_load");
            refresh_devices(*detector, devices, device_names, *device_models, viewer, error_message, false);
            return true;
        };

        viewer_app app{window, device_names, devices, *detector, error_message, *device_models, viewer, *ip_setting};
        while (window) frame_loop_pass(app);

        stop_all_devices(*device_models, viewer);
        ip_setting.reset();
        // The rest goes in reverse order of creation: the view model, the
        // device models, the error text, the devices, the names, the window.
    } catch (const std::exception& e) {
        detector.reset();
        LOG_DEBUG("main windows got exception\n");
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailure;
    }
    detector.reset();
    return kExitOk;
}
