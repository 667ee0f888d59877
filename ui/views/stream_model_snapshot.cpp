// Snapshots of a stream tile's frame: the files are written by the snapshot
// writers of the tile's stream kind; the summary goes out as one toast.
#include <QXApi.h>

#include <mutex>
#include <string>

#include "notifications.h"
#include "qx_device.h"
#include "snapshot_files.h"
#include "stream_model.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// Toasts of a snapshot: informational, no time of their own.
constexpr int kToastSeverity = 1;  // INFO
constexpr double kToastTimestamp = 0;
constexpr int kSummaryCategory = 3;
constexpr int kErrorCategory = 4;

// The depth scale of a device that has none to give.
constexpr float kDefaultDepthScale = 1.0f;

void post(viewer_model& viewer, const std::string& text, int category) {
    viewer.notifications.add_notification(notification_data(text, kToastTimestamp, kToastSeverity, category));
}

// The depth camera's calibration the device's pipeline uses now: the
// player's for a record file, the live capture's otherwise; null without a
// device or calibration.
const QX_CAMERA_CALIB_INFO* current_depth_calibration(OrvantisDevice* device) {
    if (device == nullptr) return nullptr;
    if (device->is_file_stream_device()) return device->rec_file_wrapper.filters.get_current_depth_calib_data();
    return device->cam_wrapper.filters.get_current_depth_calib_data();
}

}  // namespace

bool stream_model::snapshot_frame(const char* prefix, viewer_model& viewer, QX_IMAGE_CACHE& frame) const {
    if (!dev || !dev->streaming || prefix == nullptr) return false;
    std::lock_guard<std::mutex> lock(upload_mutex);
    if (frame.width == 0 || frame.height == 0 || frame.size == 0) return false;

    snapshot_outcome outcome;
    switch (dev->stream_type) {
    case kSnapshotStreamDepth: {
        OrvantisDevice* device = dev->device;
        const float scale = device != nullptr ? device->get_depth_scale() : kDefaultDepthScale;
        outcome = save_depth_snapshot(prefix, frame, scale, current_depth_calibration(device));
        break;
    }
    case kSnapshotStreamLeftIr:
    case kSnapshotStreamRightIr:
        outcome = save_ir_snapshot(prefix, snapshot_kind_word(dev->stream_type), frame);
        break;
    case kSnapshotStreamColor:
        outcome = save_color_snapshot(prefix, frame);
        if (!outcome.attempted) {
            post(viewer, outcome.summary, kSummaryCategory);
            return false;
        }
        break;
    default:
        break;
    }

    if (!outcome.error.empty()) post(viewer, outcome.error, kErrorCategory);
    if (!outcome.summary.empty()) post(viewer, outcome.summary, kSummaryCategory);
    return true;
}

}  // namespace orvantis
