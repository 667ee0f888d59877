// The device wrapper's open, event callback, trigger mode, status, identity,
// calibrations, image modes and viewer filter settings.
#include "qx_device.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "QXApiAdapter.h"
#include "frame_callback.h"
#include "liborvantis.h"
#include "qx_device_ids.h"
#include "qx_device_open.h"

using namespace orvantis::dev;

// Passed between threads without a lock; the live-device constructor loads it once, just after its
// open call, to decide whether a firmware init error is tolerated.
std::atomic<int> viewer_work_mode{0};
std::mutex feature_mutex;
std::mutex record_mutex;

namespace {

using liborvantis::format;

// Gives back what a failed open holds (camera, interface, internal table)
// and throws the failure's text. The destructor does not run for a device
// whose constructor threw.
[[noreturn]] void abandon_open(OrvantisDevice& device, const std::string& text) {
    // Each held resource is tested for null, so this can run from any stage of the constructor:
    // after a failed version query only the internal table is released, after a failed device open
    // the interface goes too. The camera is closed before the interface it was opened through.
    if (device.handle != nullptr) {
        QXAdapterCloseDevice(device.handle, false);
        device.handle = nullptr;
        // The callback block holds its own copy of the handle, so the copy is cleared with the
        // member and cannot refer to a closed camera.
        device.callback_data.handle = nullptr;
    }
    if (device.iface != nullptr) {
        QXAdapterCloseInterface(device.iface);
        device.iface = nullptr;
    }
    if (device.internal_func != nullptr) ReleaseQXInternalFunc(&device.internal_func);
    device.internal_func = nullptr;
    throw DeviceException(text);
}

// A status of -5 with the text "QXOpenInterface failed" gives "QXOpenInterface failed, error code:
// -5".
std::string with_status(const char* text, QX_STATUS status) {
    return std::string(text) + ", error code: " + std::to_string(status);
}

// The viewer trigger mode's SDK trigger mode (written into the trigger
// struct's first field).
int16_t sdk_trigger_mode(int mode) {
    // Hardware, continuous soft and single soft triggering all reach the camera as slave mode.
    // What tells them apart stays on the viewer's side, in the mode set_trigger_mode hands to the
    // capture wrapper.
    switch (mode) {
    case kTriggerOff:
        return kSdkTriggerOff;
    case kTriggerHardware:
    case kTriggerSoftContinuous:
    case kTriggerSoftSingle:
        LOG_DEBUG("=== Set trigger to slave mode");
        return kSdkTriggerSlave;
    case kTriggerSoftSdk:
        return kSdkTriggerSoft;
    default:
        LOG_DEBUG("=== Unknown trigger mode, close trigger.\n");
        return kSdkTriggerOff;
    }
}

}  // namespace

void eventCallback(QX_EVENT_INFO* event, void* user) {
    // The pointer is the device given at registration. Events other than the offline one are
    // dropped before the pointer is used.
    if (event == nullptr || user == nullptr) return;
    if (event->eventId != QX_EVENT_DEVICE_OFFLINE) return;
    auto* device = static_cast<OrvantisDevice*>(user);
    LOG_ERROR("=== Event Callback: Device Offline!\n");
    // Runs on an SDK thread: the image-sequence thread is only asked to end;
    // the fetch or UI thread joins it.
    device->request_post_exit();
    // The loss is only flagged here: handle and interface stay open, and get_device_status reports
    // kOfflineCode on a later poll.
    device->device_offline.store(true);
    device->cam_wrapper.fetch_enabled.store(false);
}

// frame_queues owns the queues while the callback block gets plain pointers to them, so a queue
// must not be replaced while callbacks can still run. The live constructor calls this before the
// camera is open, when handle is still null, and sets the block's handle again after the open.
void OrvantisDevice::init_frame_handover() {
    for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) {
        frame_queues[slot] = std::make_unique<Queue<QX_IMAGE_CACHE>>(kFrameQueueCapacity);
        frame_queues[slot]->ready();
        callback_data.queues[slot] = frame_queues[slot].get();
    }
    callback_data.owner = this;
    callback_data.handle = handle;
    callback_data.parse_depth = DepthImageParse;
    callback_data.parse_color = ColorImageParse;
    callback_data.parse_ir_left = IRLeftImageParse;
    callback_data.parse_ir_right = IRRightImageParse;
}

// Opens in a fixed order: library version, interface, camera, device info, component ids, event
// callback, trigger, then each image component's calibration and modes, and last the options and
// filters. Later steps use what earlier ones stored, above all handle and component_ids. A failure
// in a step the device cannot do without goes through abandon_open, which throws; calibration,
// lens and mode queries that fail leave the open running.
OrvantisDevice::OrvantisDevice(QX_DEVICE_BASE_INFO& info) {
    // The caller's record serves as a first copy; QXAdapterGetDeviceInfo fills base_info again
    // from the opened camera. The ids used for opening still come from info.
    base_info = info;
    CreateQXInternalFunc(&internal_func);
    init_frame_handover();

    QX_STATUS status = QXAdapterLibVersion(&lib_version);
    if (status != QX_SUCCESS) {
        LOG_DEBUG("QXLibVersion failed");
        abandon_open(*this, with_status("QXLibVersion failed", status));
    }
    LOG_DEBUG(format("     - lib version: %d.%d.%d", lib_version.major, lib_version.minor, lib_version.patch));
    LOG_DEBUG(format("OrvantisDevice, baseInfo.iface.id: %s", info.iface.id));
    LOG_DEBUG(format("OrvantisDevice, baseInfo.id: %s", info.id));

    status = QXAdapterOpenInterface(info.iface.id, &iface);
    if (status != QX_SUCCESS) {
        LOG_DEBUG("QXOpenInterface failed");
        // Reset so that abandon_open does not try to close an interface that was never opened.
        iface = nullptr;
        abandon_open(*this, with_status("QXOpenInterface failed", status));
    }
    LOG_DEBUG(format("OrvantisDevice, baseInfo.id 1: %s", info.id));

    // With "-debug" a camera that reports a firmware init error still opens.
    // Otherwise the SDK keeps such a camera open, so it is closed again.
    status = QXAdapterOpenDevice(iface, info.id, &handle, nullptr);
    // Both conditions are needed: work mode 1 forgives the firmware init error and no other
    // status.
    const bool debug_open = viewer_work_mode.load() == 1 && status == QX_ERR_FIRMWARE_INIT;
    if (status != QX_SUCCESS && !debug_open) {
        // Any other error leaves no camera to close, so the handle is dropped. After a firmware
        // init error it is kept for abandon_open to close.
        if (status != QX_ERR_FIRMWARE_INIT) handle = nullptr;
        LOG_ERROR(format("QXOpenDevice failed<%d>\n", status));
        abandon_open(*this, with_status("QXOpenDevice failed", status));
    }
    // init_frame_handover copied the handle while it was still null, so the frame callbacks' block
    // needs the real one now.
    callback_data.handle = handle;

    // Filled with zeros first, so the model lookup below reads defined bytes even when there is no
    // internal function table and nothing is fetched.
    descriptor_buffer.assign(static_cast<size_t>(kDescriptorBytes), '\0');
    if (internal_func != nullptr) {
        internal_func->QXGetDeviceDescriptor(handle, descriptor_buffer.data(), kDescriptorBytes);
    }
    tech_model = tech_model_from_descriptor(descriptor_buffer.data(), descriptor_buffer.size());
    cam_wrapper.updateTechModel(tech_model);

    LOG_DEBUG(format("OrvantisDevice, baseInfo.id 2: %s", info.id));
    status = QXAdapterGetDeviceInfo(handle, &base_info);
    if (status != QX_SUCCESS) {
        LOG_DEBUG("QXGetDeviceInfo failed");
        abandon_open(*this, with_status("QXGetDeviceInfo failed", status));
    }
    cut_at_first_dash(base_info.configVersion, sizeof base_info.configVersion);
    LOG_DEBUG(format("OrvantisDevice constructor, id: %s, interface: %p, handle: %p\n", base_info.id, iface, handle));

    if (QXAdapterGetComponentIDs(handle, &component_ids) != QX_SUCCESS) {
        LOG_DEBUG("QXGetComponentIDs failed\n");
        abandon_open(*this, "QXGetComponentIDs failed");
    }
    // Cleared before the callback is registered. In the other order, an offline event arriving
    // right after registration would be wiped out.
    device_offline.store(false);

    LOG_DEBUG("=== Register event callback");
    LOG_DEBUG("Note: Callback may block internal data receiving,");
    LOG_DEBUG("      so that user should not do long time work in callback.");
    // From here on eventCallback can run on an SDK thread while the constructor is still working,
    // and it gets this object's address, which is why the device must not move.
    if (QXAdapterRegisterEventCallback(handle, eventCallback, this) != QX_SUCCESS) {
        LOG_DEBUG("QXRegisterEventCallback failed\n");
        abandon_open(*this, "QXRegisterEventCallback failed");
    }

    // A camera counts as time-of-flight when its depth component has the distortion coefficient
    // feature; the filters take this flag further down.
    bool tof = false;
    QXAdapterHasFeature(handle, QX_COMPONENT_DEPTH, kFeatDistortionCoef, &tof);
    is_tof = tof;
    bool has_trigger = false;
    // Unlike the query before it, a failure here ends the open. A camera that merely lacks the
    // feature goes on, with kTriggerUnset as its mode.
    if (QXAdapterHasFeature(handle, QX_COMPONENT_DEVICE, kFeatTriggerMode, &has_trigger) != QX_SUCCESS) {
        LOG_DEBUG("QXHasFeature failed\n");
        abandon_open(*this, "QXHasFeature failed");
    }
    // The trigger struct is written in both cases.
    set_trigger_mode(has_trigger ? kTriggerOff : kTriggerUnset);

    // One row per image stream, with pointers to the device members the loop fills, so the four
    // streams share one body. Depth and colour ask for the lens type feature before reading it;
    // the IR rows read it directly.
    struct ImageComponent {
        uint32_t id;
        bool* present;
        QX_CAMERA_CALIB_INFO* calib;
        int32_t* lens_type;
        bool lens_needs_feature;
        const char* calib_failed;
        std::vector<QX_ENUM_ENTRY>* modes;
        uint32_t* mode;
    };
    const std::array<ImageComponent, 4> components{{
        {QX_COMPONENT_DEPTH, &has_depth_, &depth_calib, &depth_lens_type, true, "Get depth intrinsic failed",
         &depth_modes, &depth_mode},
        {QX_COMPONENT_COLOR, &has_color_, &color_calib, &color_lens_type, true, "Get color intrinsic failed",
         &color_modes, &color_mode},
        {QX_COMPONENT_LEFT_IR, &has_leftir_, &leftIR_calib, &leftIR_lens_type, false, "Get leftIR intrinsic failed",
         &leftIR_modes, &leftIR_mode},
        {QX_COMPONENT_RIGHT_IR, &has_rightir_, &rightIR_calib, &rightIR_lens_type, false,
         "Get rightIR intrinsic failed", &rightIR_modes, &rightIR_mode},
    }};
    for (const ImageComponent& c : components) {
        *c.present = (component_ids & c.id) != 0;
        // A missing component keeps its initial members: zeroed calibration, lens type 0, an empty
        // mode list and mode 0.
        if (!*c.present) continue;

        // A camera without readable calibration still opens; the failure is only logged.
        if (QXAdapterGetStruct(handle, c.id, kFeatCalibration, c.calib, kCalibBytes) != QX_SUCCESS) {
            LOG_DEBUG(c.calib_failed);
        }

        bool lens_listed = false;
        if (!c.lens_needs_feature || QXAdapterHasFeature(handle, c.id, kFeatLensType, &lens_listed) == QX_SUCCESS) {
            uint32_t lens = 0;
            if (QXAdapterGetEnum(handle, c.id, kFeatLensType, &lens) == QX_SUCCESS) {
                *c.lens_type = static_cast<int32_t>(lens);
            }
        }

        if (c.id == QX_COMPONENT_DEPTH) {
            for (int row = 0; row < 3; ++row) {
                // The nine matrix values lie row after row, so row 1 starts at index 3 and prints
                // values 3, 4 and 5.
                const float* m = &depth_calib.intrinsic.data[row * 3];
                LOG_DEBUG(format("=== depth intrinsic %23s%f %f %f", "", m[0], m[1], m[2]));
            }
        }

        c.modes->clear();
        QX_FEATURE_INFO mode_info{};
        // The list is filled only when the image mode can be written. For a fixed mode it stays
        // empty, and set_image_mode then finds nothing to choose and returns false.
        if (QXAdapterGetFeatureInfo(handle, c.id, kFeatImageMode, &mode_info) == QX_SUCCESS && mode_info.isValid &&
            (mode_info.accessMode & kAccessWrite) != 0) {
            uint32_t count = 0;
            if (QXAdapterGetEnumEntryCount(handle, c.id, kFeatImageMode, &count) == QX_SUCCESS) {
                c.modes->resize(count);
                uint32_t filled = 0;
                // A count of 0 is caught before the entry call, so the SDK is not handed the data
                // pointer of an empty vector.
                if (count == 0 || QXAdapterGetEnumEntryInfo(handle, c.id, kFeatImageMode, c.modes->data(), count,
                                                            &filled) != QX_SUCCESS) {
                    c.modes->clear();
                } else {
                    // Drops the entries the SDK did not fill: with a count of 8 and 6 filled, 6
                    // stay. Taking the smaller number also keeps the list from growing past what
                    // was requested.
                    c.modes->resize(std::min(filled, count));
                }
            }
        }
        // Read even when no list was built, because the stream size and format getters work from
        // the current mode alone.
        QXAdapterGetEnum(handle, c.id, kFeatImageMode, c.mode);
    }

    dump_all_features();

    // The comparison stops at the terminator or at the end of the array, so the whole name must
    // match, and a name that fills its field is not read past its end.
    if (std::strncmp(base_info.vendorName, kTestVendor, sizeof base_info.vendorName) == 0) {
        cam_wrapper.set_timeout(kTestVendorFetchTimeoutMs);
    }

    // Must follow the component loop. The calibrations are passed by address, so later changes to
    // them reach the filters; the lens types and the time-of-flight flag are copied, so a later
    // change to those members does not.
    orvantis::post_processing_filters_v2& filters = cam_wrapper.filters;
    filters.depth_calib = &depth_calib;
    filters.color_calib = &color_calib;
    filters.left_ir_calib = &leftIR_calib;
    filters.right_ir_calib = &rightIR_calib;
    filters.depth_lens_type = depth_lens_type;
    filters.color_lens_type = color_lens_type;
    filters.left_ir_lens_type = leftIR_lens_type;
    filters.right_ir_lens_type = rightIR_lens_type;
    filters.tof_undistort = is_tof;

    // This model starts with its own filter set-up in place of the members' initial values. The
    // name compared is the caller's, not the one read back from the camera.
    if (std::strncmp(info.modelName, kDefaultTofModel, sizeof info.modelName) == 0) {
        cam_wrapper.render_mode.store(kDefaultTofRenderMode);
        remove_outlier.store(true);
        fill_hole.store(true);
        time_domain_process.store(true);
        {
            // The frame count is a plain integer guarded by feature_mutex, while the switches
            // around it are atomic; the block keeps the lock to this one assignment.
            std::lock_guard<std::mutex> lock(feature_mutex);
            time_domain_frames = kDefaultTofTimeDomainFrames;
        }
        median_process.store(true);
    }

    LOG_DEBUG("OrvantisDevice constructor end");
}

// ---- trigger and status ----

int OrvantisDevice::set_trigger_mode(int mode) {
    LOG_DEBUG(format("OrvantisDevice::set_trigger_mode, mode: %d", mode));
    // The member and the capture wrapper keep the viewer's own mode. Only the struct sent below
    // carries the reduced SDK mode, so the original choice could not be read back from it.
    trigger_mode = mode;
    cam_wrapper.set_trigger_mode(mode);
    LOG_DEBUG(format("trigger_mode: %d", trigger_mode));

    // The struct goes out as raw bytes: the mode takes the first two and all the others are zero,
    // so each mode change also writes zero to the remaining trigger fields.
    std::array<uint8_t, kTriggerStructSize> block{};
    const int16_t sdk_mode = sdk_trigger_mode(mode);
    std::memcpy(block.data(), &sdk_mode, sizeof sdk_mode);
    // A refused write is logged, and the call still returns 0.
    if (QXAdapterSetStruct(handle, QX_COMPONENT_DEVICE, kFeatTriggerStruct, block.data(), kTriggerStructSize) !=
        QX_SUCCESS) {
        LOG_DEBUG("QXSetStruct failed\n");
    }
    return 0;
}

// Negative values mean no mode was set, so the initial -1 is reported as off.
int OrvantisDevice::get_trigger_mode() const { return trigger_mode < 0 ? kTriggerOff : trigger_mode; }

void OrvantisDevice::send_soft_trigger_signal() { cam_wrapper.one_soft_trigger_signal(); }

bool OrvantisDevice::get_device_status(int32_t* code) {
    LOG_DEBUG(format("OrvantisDevice::get_device_status, device offline: %d", device_offline.load() ? 1 : 0));
    // A record file has no connection to lose, so it reports no trouble and leaves code untouched.
    if (is_file_stream_device()) return false;
    // True means trouble. A fetch error comes before the offline state and is cleared once
    // reported: with fetch error 5 on an offline camera, the first call gives 5 and the next gives
    // kOfflineCode. A null code still consumes the error, and on false code is not written.
    const int32_t fetch_error = cam_wrapper.fetch_error.load();
    if (fetch_error != 0) {
        LOG_ERROR(format("orvantis_camera.fetch_error: %d\n", fetch_error));
        if (code != nullptr) *code = fetch_error;
        cam_wrapper.fetch_error.store(0);
        LOG_ERROR(format("code: %d\n", fetch_error));
        return true;
    }
    const bool offline = device_offline.load();
    if (offline && code != nullptr) *code = kOfflineCode;
    return offline;
}

QX_STATUS OrvantisDevice::get_device_streams(uint32_t* mask) {
    // A record file answers from the stored mask, while a live camera is asked again on each call
    // and refreshes stream_mask with the answer.
    if (is_file_stream_device()) {
        if (mask != nullptr) *mask = stream_mask;
        return QX_SUCCESS;
    }
    uint32_t components = 0;
    const QX_STATUS status = QXAdapterGetComponentIDs(handle, &components);
    if (status != QX_SUCCESS) LOG_DEBUG("=== get_device_streams failed");
    stream_mask = components;
    if (mask != nullptr) *mask = components;
    return status;
}

bool OrvantisDevice::set_device_status(bool offline) {
    // For a record file nothing changes and the present flag is returned. For a camera the
    // callback is unregistered whichever value is passed.
    if (is_file_stream_device()) return device_offline.load();
    device_offline.store(offline);
    cam_wrapper.QXUnregisterCallback();
    return offline;
}

// ---- identity ----

QX_DEVICE_BASE_INFO OrvantisDevice::get_info() const { return base_info; }

// Takes over the interface, id, vendor and model only; the other fields, such as the network data
// and the configuration version, keep what the device already holds.
void OrvantisDevice::set_info(const QX_DEVICE_BASE_INFO& info) {
    base_info.iface = info.iface;
    // The array references fix both sizes at 32, so a field of another length fails to compile
    // instead of being cut or overrun.
    auto copy_text = [](char(&to)[32], const char(&from)[32]) {
        std::strncpy(to, from, sizeof to);
        // strncpy writes no terminator when the source fills the array, so the last byte is
        // forced: a 32-character text keeps its first 31.
        to[sizeof to - 1] = '\0';
    };
    copy_text(base_info.id, info.id);
    copy_text(base_info.vendorName, info.vendorName);
    copy_text(base_info.modelName, info.modelName);
}

std::string OrvantisDevice::get_device_tech_model() const { return tech_model; }

std::string OrvantisDevice::get_lib_version() const {
    // A record file reports the SDK version it was recorded with, not the one now loaded.
    if (is_file_stream_device()) return file_lib_version;
    return std::to_string(lib_version.major) + "." + std::to_string(lib_version.minor) + "." +
           std::to_string(lib_version.patch);
}

std::string OrvantisDevice::get_device_type() const {
    switch (base_info.iface.type) {
    case kIfaceUsb:
        return "USB";
    case kIfaceNet:
        return "NET";
    default:
        return "Unknown";
    }
}

std::string OrvantisDevice::get_stream_name(int index) {
    static const char* const names[] = {"Device",       "Light Source",   "Depth Stream",
                                        "Color Stream", "Left IR Stream", "Right IR Stream"};
    // The index is a position in this table, not a component id: 2 gives "Depth Stream", and -1 or
    // 6 gives "Unknown".
    if (index < 0 || index >= static_cast<int>(std::size(names))) return "Unknown";
    return names[index];
}

bool OrvantisDevice::is_file_stream_device() const { return source_kind == kSourceKindFile; }

bool OrvantisDevice::isTof() const { return is_tof; }

// One common bit is enough: asking for 0x6 is true on a device that has only 0x2 of it. To require
// several components, ask for each separately.
bool OrvantisDevice::is_support_comp(uint32_t components) const { return (component_ids & components) != 0; }

const char* OrvantisDevice::get_net_device_ip() const {
    // The pointer leads into base_info, so it is valid only as long as the device and its text
    // follows later changes there. Interfaces that are neither Ethernet nor Wi-Fi give null, which
    // callers must check.
    if (base_info.iface.type == QX_INTERFACE_TYPE_ETHERNET || base_info.iface.type == QX_INTERFACE_TYPE_WIFI) {
        return base_info.netInfo.ip;
    }
    return nullptr;
}

QX_INTERFACE_HANDLE OrvantisDevice::get_iface() const { return iface; }

void OrvantisDevice::set_iface(QX_INTERFACE_HANDLE value) { iface = value; }

QX_DEV_HANDLE OrvantisDevice::get_handle() const { return handle; }

void OrvantisDevice::set_handle(QX_DEV_HANDLE value) { handle = value; }

bool OrvantisDevice::has_depth() const { return has_depth_; }

bool OrvantisDevice::has_color() const { return has_color_; }

bool OrvantisDevice::has_leftir() const { return has_leftir_; }

bool OrvantisDevice::has_rightir() const { return has_rightir_; }

// ---- calibrations and image modes ----

QX_CAMERA_CALIB_INFO* OrvantisDevice::get_depth_calib() { return &depth_calib; }

// Like the other calibration getters, this returns the member itself, the same object the filters
// point to, so a write through it changes what they use.
QX_CAMERA_CALIB_INFO* OrvantisDevice::get_color_calib() { return &color_calib; }

QX_CAMERA_CALIB_INFO* OrvantisDevice::get_leftIR_calib() { return &leftIR_calib; }

QX_CAMERA_CALIB_INFO* OrvantisDevice::get_rightIR_calib() { return &rightIR_calib; }

int32_t OrvantisDevice::get_depth_lens_type() const { return depth_lens_type; }

int32_t OrvantisDevice::get_color_lens_type() const { return color_lens_type; }

int32_t OrvantisDevice::get_leftIR_lens_type() const { return leftIR_lens_type; }

int32_t OrvantisDevice::get_rightIR_lens_type() const { return rightIR_lens_type; }

float OrvantisDevice::get_depth_scale() const { return depth_scale; }

int OrvantisDevice::set_depth_scale(float scale) {
    // The scale is held in three places, here, in the capture wrapper and in the record-file
    // player. Change it through this call so they stay equal.
    depth_scale = scale;
    cam_wrapper.set_depth_scale(scale);
    rec_file_wrapper.set_depth_scale(scale);
    return 0;
}

int OrvantisDevice::set_depth_range(int, int) { return 0; }

void OrvantisDevice::set_fetch_timeout(int32_t ms) { cam_wrapper.set_timeout(ms); }

namespace {

// The mode list and current-mode member of an image component; nulls for
// any other component.
template <class Device, class List, class Mode>
void pick_modes(Device& device, uint32_t component, List*& list, Mode*& mode) {
    // Both outputs are cleared first, so an unknown component leaves nulls for the caller to test.
    // The component must be a single id; a mask of two matches no case.
    list = nullptr;
    mode = nullptr;
    switch (component) {
    case QX_COMPONENT_DEPTH:
        list = &device.depth_modes;
        mode = &device.depth_mode;
        break;
    case QX_COMPONENT_COLOR:
        list = &device.color_modes;
        mode = &device.color_mode;
        break;
    case QX_COMPONENT_LEFT_IR:
        list = &device.leftIR_modes;
        mode = &device.leftIR_mode;
        break;
    case QX_COMPONENT_RIGHT_IR:
        list = &device.rightIR_modes;
        mode = &device.rightIR_mode;
        break;
    default:
        break;
    }
}

}  // namespace

std::vector<std::string> OrvantisDevice::getImageModeList(uint32_t component) const {
    // Pointers to const, because in a const method the template is instantiated with a const
    // device. set_image_mode uses the same template with writable pointers.
    const std::vector<QX_ENUM_ENTRY>* list = nullptr;
    const uint32_t* mode = nullptr;
    pick_modes(*this, component, list, mode);
    std::vector<std::string> names;
    if (list == nullptr) return names;
    for (const QX_ENUM_ENTRY& entry : *list) {
        // The length is bounded by the array, since a description may fill it without a
        // terminator. These texts are what set_image_mode expects back.
        names.emplace_back(entry.description, strnlen(entry.description, sizeof entry.description));
    }
    return names;
}

QX_STATUS OrvantisDevice::get_current_image_mode_info(uint32_t component, QX_ENUM_ENTRY& entry) {
    // Asks the camera for both the current mode and the entries instead of using the lists stored
    // at open. The output entry is written only on success.
    uint32_t current = 0;
    QX_STATUS status = QXAdapterGetEnum(handle, component, kFeatImageMode, &current);
    if (status != QX_SUCCESS) return status;
    uint32_t count = 0;
    status = QXAdapterGetEnumEntryCount(handle, component, kFeatImageMode, &count);
    if (status != QX_SUCCESS) return status;
    // Two cases have codes of their own: QX_ERR_ERROR when the camera lists no modes, and
    // QX_ERR_DEVICE when the current value is not among the listed ones.
    if (count == 0) return QX_ERR_ERROR;
    std::vector<QX_ENUM_ENTRY> entries(count);
    uint32_t filled = 0;
    status = QXAdapterGetEnumEntryInfo(handle, component, kFeatImageMode, entries.data(), count, &filled);
    if (status != QX_SUCCESS) return status;
    entries.resize(std::min(filled, count));
    for (const QX_ENUM_ENTRY& candidate : entries) {
        if (static_cast<uint32_t>(candidate.value) == current) {
            entry = candidate;
            return QX_SUCCESS;
        }
    }
    return QX_ERR_DEVICE;
}

bool OrvantisDevice::set_image_mode(uint32_t component, const std::string& mode) {
    LOG_DEBUG(format("==== OrvantisDevice, mode: %s", mode.c_str()));
    std::vector<QX_ENUM_ENTRY>* list = nullptr;
    uint32_t* current = nullptr;
    pick_modes(*this, component, list, current);
    if (list == nullptr) return false;

    // The text must equal a whole description, case included, and the first match wins. An unknown
    // component, an unknown text and a refused write all return false.
    const QX_ENUM_ENTRY* chosen = nullptr;
    for (const QX_ENUM_ENTRY& entry : *list) {
        LOG_DEBUG(format("==== OrvantisDevice, entry[i].value: %d", entry.value));
        if (mode == std::string(entry.description, strnlen(entry.description, sizeof entry.description))) {
            chosen = &entry;
            break;
        }
    }
    if (chosen == nullptr) {
        LOG_DEBUG("==== OrvantisDevice, mode end.");
        return false;
    }

    *current = static_cast<uint32_t>(chosen->value);
    if (QXAdapterSetEnum(handle, component, kFeatImageMode, *current) != QX_SUCCESS) return false;
    // Reached only after the camera took the mode, so a refused write adds nothing to the
    // feature-write cache that parameter files are saved from.
    update_configs(gen_cam_enum_config(component, kFeatImageMode, chosen->value));
    return true;
}

// Judged from the stored colour mode, without a camera call; set_image_mode changes the answer.
bool OrvantisDevice::is_support_color_isp() const { return is_raw_bayer_format(color_mode); }

namespace {

// The size and format getters decode the stored mode through this and do not ask the camera. An
// unknown component gives mode 0, the same as a stream that was never read.
uint32_t current_mode_of(const OrvantisDevice& device, uint32_t component) {
    const std::vector<QX_ENUM_ENTRY>* list = nullptr;
    const uint32_t* mode = nullptr;
    pick_modes(device, component, list, mode);
    return mode != nullptr ? *mode : 0;
}

}  // namespace

int32_t OrvantisDevice::get_stream_width(uint32_t component) const {
    return modeWidth(current_mode_of(*this, component));
}

int32_t OrvantisDevice::get_stream_height(uint32_t component) const {
    return modeHeight(current_mode_of(*this, component));
}

int32_t OrvantisDevice::get_stream_format(uint32_t component) const {
    // With the ISP switched on, the colour stream is reported as BGR whatever format its camera
    // mode carries; the other streams are not affected.
    if (component == QX_COMPONENT_COLOR && color_isp.load()) return QX_PIXEL_FORMAT_BGR;
    return static_cast<int32_t>(modeFormat(current_mode_of(*this, component)));
}

QX_STATUS OrvantisDevice::set_device_feature_int(uint32_t component, uint32_t feature, int32_t value) {
    // Goes straight to the camera and, unlike set_image_mode, adds no entry to the feature-write
    // cache.
    return QXAdapterSetInt(handle, component, feature, value);
}

QX_STATUS OrvantisDevice::get_device_feature_int(uint32_t component, uint32_t feature, int32_t* value) {
    return QXAdapterGetInt(handle, component, feature, value);
}

// ---- viewer filter settings ----

int OrvantisDevice::set_remove_outlier(bool on) {
    // The filter switches are atomic, so they can be changed while frames are being processed. The
    // setters here return 0 and check no range, so limits on a value are up to the caller.
    remove_outlier.store(on);
    return 0;
}

bool OrvantisDevice::get_remove_outlier_status() const { return remove_outlier.load(); }

int OrvantisDevice::set_fill_hole(bool on) {
    fill_hole.store(on);
    return 0;
}

bool OrvantisDevice::get_fill_hole_status() const { return fill_hole.load(); }

int OrvantisDevice::set_fill_kernel_size(int value) {
    // Kept apart from the fill_hole switch: setting a size does not turn the filter on, and
    // switching the filter off does not lose the size.
    fill_kernel_size.store(value);
    return 0;
}

int OrvantisDevice::get_fill_kernel_size() const { return fill_kernel_size.load(); }

int OrvantisDevice::set_fill_maxInterHole(int value) {
    fill_maxInterHole.store(value);
    return 0;
}

int OrvantisDevice::get_fill_maxInterHole() const { return fill_maxInterHole.load(); }

int OrvantisDevice::set_max_speckle_size(int value) {
    max_speckle_size.store(value);
    return 0;
}

int OrvantisDevice::get_max_speckle_size() const { return max_speckle_size.load(); }

int OrvantisDevice::set_max_speckle_diff(int value) {
    max_speckle_diff.store(value);
    return 0;
}

int OrvantisDevice::get_max_speckle_diff() const { return max_speckle_diff.load(); }

int OrvantisDevice::set_time_domain_process(bool on) {
    time_domain_process.store(on);
    return 0;
}

bool OrvantisDevice::get_time_domain_process_status() const { return time_domain_process.load(); }

int OrvantisDevice::set_time_domain_frames(int value) {
    // The value is a plain integer shared with the fetch thread's depth filter, so both reads and
    // writes take feature_mutex. That mutex is not recursive: a caller already holding it would
    // block here.
    std::lock_guard<std::mutex> lock(feature_mutex);
    time_domain_frames = value;
    return 0;
}

int OrvantisDevice::get_time_domain_frames() const {
    // The mutex is global, not a member, so a const method can lock it, and all devices share it.
    std::lock_guard<std::mutex> lock(feature_mutex);
    return time_domain_frames;
}

int OrvantisDevice::set_median_process(bool on) {
    median_process.store(on);
    return 0;
}

bool OrvantisDevice::get_median_process_status() const { return median_process.load(); }

int OrvantisDevice::set_median_k_size(int value) {
    // Follows the same rule as the time-domain frame count: plain integer, guarded by
    // feature_mutex.
    std::lock_guard<std::mutex> lock(feature_mutex);
    median_k_size = value;
    return 0;
}

int OrvantisDevice::get_median_k_size() const {
    std::lock_guard<std::mutex> lock(feature_mutex);
    return median_k_size;
}

int OrvantisDevice::set_enhancement_process(bool on) {
    enhancement_process.store(on);
    return 0;
}

bool OrvantisDevice::get_enhancement_status() const { return enhancement_process.load(); }

int OrvantisDevice::set_enhance_mode(int mode) {
    enhance_mode.store(mode);
    return 0;
}

int OrvantisDevice::get_enhance_mode() const {
    // Takes the shared lock, so it waits for whoever holds feature_mutex and must not be called
    // with it held.
    std::lock_guard<std::mutex> lock(feature_mutex);
    return enhance_mode.load();
}

int OrvantisDevice::set_tof_ir_enhance_multi_gain(int value) {
    // The three gains are separate atomics starting at 8, 6 and 20. They are set one by one, so a
    // reader between two calls can see one new gain beside an old one.
    tof_ir_enhance_multi_gain.store(value);
    return 0;
}

int OrvantisDevice::get_tof_ir_enhance_multi_gain() const { return tof_ir_enhance_multi_gain.load(); }

int OrvantisDevice::set_tof_ir_enhance_std_gain(int value) {
    tof_ir_enhance_std_gain.store(value);
    return 0;
}

int OrvantisDevice::get_tof_ir_enhance_std_gain() const { return tof_ir_enhance_std_gain.load(); }

int OrvantisDevice::set_tof_ir_enhance_log_gain(int value) {
    tof_ir_enhance_log_gain.store(value);
    return 0;
}

int OrvantisDevice::get_tof_ir_enhance_log_gain() const { return tof_ir_enhance_log_gain.load(); }

int OrvantisDevice::set_color_isp(bool on) {
    // Also changes what get_stream_format reports for colour, so callers that cached the format
    // must read it again.
    color_isp.store(on);
    return 0;
}

bool OrvantisDevice::get_color_isp() const { return color_isp.load(); }

int OrvantisDevice::set_color_undistory(bool on) {
    // The member serves the getter, while live capture and the record-file player each need the
    // setting passed on, so the switch should be changed through this call.
    color_undistort.store(on);
    cam_wrapper.do_rgb_stream_undistort(on);
    rec_file_wrapper.do_rgb_stream_undistort(on);
    return 0;
}

bool OrvantisDevice::get_color_undistort_status() const { return color_undistort.load(); }

int OrvantisDevice::set_ir_undistory(bool on) {
    // Storing the member alone would change the getter's answer but not the capture, hence the
    // forward to the wrapper.
    ir_undistort.store(on);
    cam_wrapper.do_ir_stream_undistort(on);
    return 0;
}

bool OrvantisDevice::get_ir_undistort_status() const { return ir_undistort.load(); }

// Separate from the color_undistort switch: turning undistortion on or off does not change this
// flag.
bool OrvantisDevice::get_color_hasUndistortSwitch() const { return color_has_undistort_switch; }

bool OrvantisDevice::get_color_hasDistortionCoef() const { return color_has_distortion_coef; }
