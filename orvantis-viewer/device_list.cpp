// Device list upkeep: the discovery results applied to the program's device
// lists, the automatic open of a newly found camera, record files opened for
// playback, and the SDK restart after a failed open.
#include "device_list.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <locale>
#include <sstream>

#include "QXApiAdapter.h"
#include "config_file.h"
#include "device_model.h"
#include "liborvantis.h"
#include "parameter_dialogs.h"
#include "qx_device.h"
#include "record_file_check.h"
#include "subdevice_model.h"

namespace {

// Two records name one device when their device and interface ids match.
using orvantis::operator==;

// The setting that opens a newly found camera when nothing is shown.
constexpr const char* kAutoShowKey = "viewer_model.auto_show_device";

using liborvantis::format;

// The setting read as a formatted stream reads a bool without the
// alphabetic form: a leading 1 is on; 0, "true" or any other text is off.
bool auto_show_on() {
    std::istringstream in(orvantis::config_file::instance().get(kAutoShowKey));
    in.imbue(std::locale::classic());
    bool on = false;
    in >> on;
    return !in.fail() && on;
}

bool names(const OrvantisDevice* device, const QX_DEVICE_BASE_INFO& info) {
    return device != nullptr && device->get_info() == info;
}

void erase_names(std::vector<orvantis::QX_DEVICE_INFO>& device_names, const QX_DEVICE_BASE_INFO& info) {
    std::erase_if(device_names, [&](const orvantis::QX_DEVICE_INFO& entry) { return entry.base_info == info; });
}

// Applies one record of the detector's removed list.
void apply_removed(orvantis::device_detector& detector, device_list& devices,
                   std::vector<orvantis::QX_DEVICE_INFO>& device_names, orvantis::device_models_list& device_models,
                   orvantis::viewer_model& viewer, const QX_DEVICE_BASE_INFO& removed) {
    LOG_DEBUG("removed device found");
    for (const orvantis::QX_DEVICE_INFO& entry : device_names) {
        if (entry.base_info == removed) {
            LOG_DEBUG(format("device %s offline, remove from device_names and current list", removed.id));
        }
    }
    erase_names(device_names, removed);

    for (auto it = device_models.begin(); it != device_models.end();) {
        if (*it && names((*it)->device, removed)) {
            LOG_DEBUG(format("device %s offline, removed from device model", removed.id));
            stop_device_model(**it, viewer);
            it = device_models.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = devices.begin(); it != devices.end();) {
        if (names(it->get(), removed)) {
            LOG_DEBUG(format("device %s offline, removed from devices", removed.id));
            it = devices.erase(it);
        } else {
            ++it;
        }
    }

    detector.remove_from_current_list(removed);
    detector.remove_from_removed_list(removed);
}

// A newly found camera failed to open: everything shown goes and the SDK
// starts afresh.
void handle_open_failure(orvantis::device_detector& detector, device_list& devices,
                         orvantis::device_models_list& device_models, orvantis::viewer_model& viewer,
                         const orvantis::QX_DEVICE_INFO& record, const std::exception& error) {
    LOG_ERROR(format("device_models init exception, id: %s\n", record.base_info.id));
    std::fprintf(stderr, "%s\n", error.what());
    std::fflush(stderr);
    detector.remove_from_added_list(record.base_info);

    for (auto& model : device_models) {
        LOG_ERROR("remove from device model");
        if (model) stop_device_model(*model, viewer);
        model.reset();
    }
    device_models.clear();
    for (auto& device : devices) {
        LOG_ERROR("remove from devices");
        device.reset();
    }
    devices.clear();

    restart_sdk(detector);
}

// Applies one record of the detector's added list.
void apply_added(orvantis::device_detector& detector, device_list& devices,
                 std::vector<orvantis::QX_DEVICE_INFO>& device_names, orvantis::device_models_list& device_models,
                 orvantis::viewer_model& viewer, std::string& error_message, bool build_models,
                 const orvantis::QX_DEVICE_INFO& record) {
    LOG_DEBUG("added device found");
    for (const orvantis::QX_DEVICE_INFO& entry : device_names) {
        if (entry.base_info == record.base_info) detector.remove_from_added_list(record.base_info);
    }

    if (auto_show_on()) {
        LOG_DEBUG(format("added device, orvantis_dev.info.id: %s, devices_connection_detected->last_remove_device: %s",
                         record.base_info.id, detector.get_last_remove_device().c_str()));
        LOG_INFO(format("device_names.size(): %zd", device_names.size()));
        // One device at a time: a camera the load handler opened (no model
        // yet) counts as shown too. The probe status is not looked at.
        if (device_models.empty() && devices.empty()) {
            try {
                QX_DEVICE_BASE_INFO info = record.base_info;
                devices.push_back(std::make_unique<OrvantisDevice>(info));
                orvantis::attach_parameter_dialogs(*devices.back());
                if (build_models) {
                    device_models.push_back(
                        std::make_unique<orvantis::device_model>(devices.back().get(), error_message, viewer, true));
                }
            } catch (const std::exception& error) {
                handle_open_failure(detector, devices, device_models, viewer, record, error);
            }
        }
    }

    erase_names(device_names, record.base_info);
    device_names.push_back(record);
    detector.add_to_current_list(record);
    detector.remove_from_added_list(record.base_info);
}

}  // namespace

void refresh_devices(orvantis::device_detector& detector, device_list& devices,
                     std::vector<orvantis::QX_DEVICE_INFO>& device_names, orvantis::device_models_list& device_models,
                     orvantis::viewer_model& viewer, std::string& error_message, bool build_models) {
    LOG_DEBUG(
        format("refresh devices, device_connection_detected->b_device_already: %d", detector.results_ready() ? 1 : 0));
    try {
        // Devices the load handler opened get their models on the UI thread.
        if (build_models) {
            for (const auto& device : devices) {
                const bool has_model = std::any_of(device_models.begin(), device_models.end(), [&](const auto& model) {
                    return model && model->device == device.get();
                });
                if (!has_model) {
                    device_models.push_back(std::make_unique<orvantis::device_model>(
                        device.get(), error_message, viewer, !device->is_file_stream_device()));
                }
            }
        }
        if (!detector.results_ready()) return;

        for (const QX_DEVICE_BASE_INFO& removed : detector.get_removed_devices()) {
            apply_removed(detector, devices, device_names, device_models, viewer, removed);
        }
        for (const orvantis::QX_DEVICE_INFO& added : detector.get_added_devices()) {
            apply_added(detector, devices, device_names, device_models, viewer, error_message, build_models, added);
        }
        detector.set_results_ready(false);
    } catch (const std::exception& error) {
        // The results flag stays set: the next pass applies the lists again.
        LOG_ERROR("refresh exception\n");
        std::fprintf(stderr, "%s\n", error.what());
        std::fflush(stderr);
    }
}

void add_playback_device(device_list& devices, orvantis::device_models_list& device_models, std::string& error_message,
                         orvantis::viewer_model& viewer, const std::string& path) {
    if (!check_record_file(path, error_message)) return;
    LOG_INFO(format("record file path: %s", path.c_str()));
    devices.push_back(std::make_unique<OrvantisDevice>(path));
    device_models.push_back(
        std::make_unique<orvantis::device_model>(devices.back().get(), error_message, viewer, false));
}

bool check_record_file(const std::string& path, std::string& message) {
    return orvantis::record::check_record_file(path, message);
}

void stop_device_model(orvantis::device_model& model, orvantis::viewer_model& viewer) {
    // A device that goes while it records keeps what was recorded.
    if (model.is_recording) model.remove_recording_file();
    for (const auto& subdevice : model.subdevices) {
        if (subdevice && subdevice->streaming) subdevice->stop_cam_viewer(viewer);
    }
    if (model.device != nullptr) model.device->device_stop();
}

void restart_sdk(orvantis::device_detector& detector) {
    QX_STATUS stopped = QX_SUCCESS;
    QX_STATUS started = QX_SUCCESS;
    {
        // No discovery cycle, probe or IP change meets the library while it
        // stops and starts.
        std::unique_lock<std::mutex> cycle = detector.hold_cycle();
        stopped = QXAdapterDeinitLib();
        std::printf("QXDeinitLib done, ret = %d\n", stopped);
        std::fflush(stdout);
        started = QXAdapterInitLib();
    }
    std::printf("QXinitLib done, ret = %d\n", started);
    std::fflush(stdout);
}
