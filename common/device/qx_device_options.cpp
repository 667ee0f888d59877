// The device's option tables and option access: per component, the camera
// options the camera really offers (feature map) with what the panel needs
// to draw them (info map), the viewer's own filter options, and the reads
// and writes the panel makes through them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "QXApiAdapter.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "qx_option_table.h"

namespace {

using namespace orvantis::dev;

// Every successful camera write is followed by this pause, so that the
// panel's read-back sees the new value.
constexpr auto kWritePause = std::chrono::milliseconds(10);
// Access bits of QX_FEATURE_INFO.
constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;
// Smallest step a float option is drawn with.
constexpr float kMinFloatStep = 0.0001f;

// Components in the order the tables are built.
constexpr std::array<uint32_t, 6> kOptionComponents{QX_COMPONENT_LASER,   QX_COMPONENT_DEVICE,   QX_COMPONENT_DEPTH,
                                                    QX_COMPONENT_LEFT_IR, QX_COMPONENT_RIGHT_IR, QX_COMPONENT_COLOR};

// Device features handled through the component they are bound to.
constexpr std::array<uint32_t, 3> kDeviceFeaturesSkippedWhenBound{kFeatIrFlashlight, kFeatIrFlashlightLevel,
                                                                  kFeatDepthQuality};

// Depth features shown from level 1 when the camera gives them level 0.
struct feature_span {
    // Both ends belong to the span; a single feature is written with first equal to last.
    uint32_t first;
    uint32_t last;
};
constexpr std::array<feature_span, 6> kDepthRaisedVisibility{{
    {0x1610, 0x1618},
    {0x161A, 0x161A},
    {0x161D, 0x1624},
    {kFeatDepthScale, kFeatDepthScale},
    {0x4619, 0x4619},
    {0x461B, 0x461C},
}};
constexpr int32_t kRaisedVisibility = 1;

// The list the trigger option is shown as.
struct trigger_entry {
    // The number qx_set_option hands to set_trigger_mode and qx_get_option reports back, so values
    // and list entries must stay in step.
    int32_t value;
    const char* description;
};
constexpr std::array<trigger_entry, 4> kTriggerEntries{{
    {0, "Trigger Off"},
    {1, "HW Trigger"},
    {2, "SW Trigger(continue)"},
    {3, "SW Trigger(single)"},
}};

// Two options for one exposure setting. Where an IR or colour component offers both,
// remove_repeat_exposure_features keeps only the second.
constexpr qx_option kOptionExposure = 7;
constexpr qx_option kOptionExposureUs = 8;
constexpr int32_t kAlgorithmOptionType = static_cast<int32_t>(QX_FEATURE_TYPE_INT);

// The viewer's filter options: fixed range and the device setting each one
// is kept in. Settings the fetch thread's filters read as a pair live under
// feature_mutex (`locked`), the others are atomics.
struct algorithm_option_row {
    const char* name;
    const char* description;
    float min, max, step, def;
    // Exactly one of the two member pointers is set in each row. The accessors test `locked` first
    // and otherwise follow `setting` without a check, so a new row must fill one of them.
    std::atomic<int32_t> OrvantisDevice::*setting;
    int32_t OrvantisDevice::*locked;
};
// Rows are found by position, option minus kFirstAlgorithmOption, so their order must follow the
// option numbers. Too few rows would still compile and leave blank ones at the end.
constexpr std::array<algorithm_option_row, kLastAlgorithmOption - kFirstAlgorithmOption + 1> kAlgorithmOptions{{
    {"k size", "erode kernel size", 1, 30, 1, 10, &OrvantisDevice::fill_kernel_size, nullptr},
    {"h size", "max internal hole to be filled", 3, 30000, 1, 50, &OrvantisDevice::fill_maxInterHole, nullptr},
    {"spk size", "blob size smaller than this will be removed", 10, 3000, 1, 150, &OrvantisDevice::max_speckle_size,
     nullptr},
    {"spk diff", "maximum difference between neighbor disparity pixels", 5, 1500, 1, 64,
     &OrvantisDevice::max_speckle_diff, nullptr},
    {"time-domain frame count", "time domain process frame cnt", 2, 10, 1, 3, nullptr,
     &OrvantisDevice::time_domain_frames},
    {"Ksize", "median filter k size", 1, 2, 1, 1, nullptr, &OrvantisDevice::median_k_size},
    {"digital gain", "tof ir enhance digital gain", 2, 20, 1, 8, &OrvantisDevice::tof_ir_enhance_multi_gain, nullptr},
    {"std gain", "tof ir enhance standard deviation gain", 2, 20, 1, 6, &OrvantisDevice::tof_ir_enhance_std_gain,
     nullptr},
    {"log gain", "tof ir enhance logarithm gain", 5, 50, 1, 20, &OrvantisDevice::tof_ir_enhance_log_gain, nullptr},
}};

// Null means that the number is no filter option; the callers use this as their test.
const algorithm_option_row* algorithm_row_of(qx_option option) {
    // The range is checked before the subtraction, since a negative difference cast to size_t
    // would index far outside the table.
    if (option < kFirstAlgorithmOption || option > kLastAlgorithmOption) return nullptr;
    return &kAlgorithmOptions[static_cast<size_t>(option - kFirstAlgorithmOption)];
}

// Filter options are offered on these components only, but each setting exists once per device: a
// change made through depth also shows on both IR components.
bool is_filter_component(uint32_t component) {
    return component == QX_COMPONENT_DEPTH || component == QX_COMPONENT_LEFT_IR || component == QX_COMPONENT_RIGHT_IR;
}

// The component's bit in aec_roi_support and aec_roi_enable; 0 for a
// component without an image.
uint32_t aec_bit(uint32_t component) {
    // Each image component has its own bit, so the masks can hold several at once: depth and
    // colour together give 3.
    switch (component) {
    case QX_COMPONENT_DEPTH:
        return 1u;
    case QX_COMPONENT_COLOR:
        return 2u;
    case QX_COMPONENT_LEFT_IR:
        return 4u;
    case QX_COMPONENT_RIGHT_IR:
        return 8u;
    default:
        return 0u;
    }
}

// With a bit of 0 the mask stays unchanged whether `on` is true or false, so callers may pass
// aec_bit of a component without an image. Clearing bit 4 in 5 leaves 1.
void set_bit(uint32_t& bits, uint32_t bit, bool on) { bits = on ? (bits | bit) : (bits & ~bit); }

uint32_t type_of(uint32_t feature) { return feature & QX_FEATURE_TYPE_MASK; }

// The visibility level our SDK gives in the first word after the bound
// feature id.
int32_t visibility_of(const QX_FEATURE_INFO& info) {
    int32_t level = 0;
    // Copying the bytes avoids reading `reserved` through an int pointer, which would depend on
    // its alignment and element type.
    std::memcpy(&level, info.reserved, sizeof level);
    return level;
}

// Changes only the information record it is given; nothing is sent to the camera.
void set_visibility(QX_FEATURE_INFO& info, int32_t level) { std::memcpy(info.reserved, &level, sizeof level); }

// A record that is still zeroed counts as unbound, because both ids must be non-zero.
bool has_bound_feature(const QX_FEATURE_INFO& info) { return info.bindComponentID != 0 && info.bindFeatureID != 0; }

// `format` must take exactly one unsigned value; a result longer than 63 characters is cut.
std::string formatted(const char* format, uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The caller passes its own __LINE__, since the macro used in here would name a line of this
// helper instead of the failing query.
void log_table_failure(const char* what, int line) {
    char text[256];
    std::snprintf(text, sizeof text, "%s,%d, %s failed", __FILE__, line, what);
    LOG_ERROR(text);
}

// snprintf cuts a description that is too long for the field and still terminates it.
QX_ENUM_ENTRY enum_entry(int32_t value, const char* description) {
    QX_ENUM_ENTRY entry{};
    entry.value = value;
    std::snprintf(entry.description, sizeof entry.description, "%s", description);
    return entry;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

namespace {

// The pair of maps of one component; both null for another component.
struct component_maps {
    // The maps belong to the device; these pointers only borrow them and must not outlive it.
    OrvantisDevice::option_info_map* infos = nullptr;
    OrvantisDevice::feature_info_map* features = nullptr;
};

// The component is matched by equality, so it must be a single component; a mask that combines
// several gets null maps.
component_maps maps_of(OrvantisDevice& d, uint32_t component) {
    switch (component) {
    case QX_COMPONENT_LASER:
        return {&d.laser_infos, &d.laser_features};
    case QX_COMPONENT_DEVICE:
        return {&d.device_infos, &d.device_features};
    case QX_COMPONENT_DEPTH:
        return {&d.depth_infos, &d.depth_features};
    case QX_COMPONENT_LEFT_IR:
        return {&d.leftir_infos, &d.leftir_features};
    case QX_COMPONENT_RIGHT_IR:
        return {&d.rightir_infos, &d.rightir_features};
    case QX_COMPONENT_COLOR:
        return {&d.color_infos, &d.color_features};
    default:
        return {};
    }
}

// The feature information of an option the component offers, or null.
QX_FEATURE_INFO* feature_of(OrvantisDevice& d, uint32_t component, qx_option option) {
    OrvantisDevice::feature_info_map* features = maps_of(d, component).features;
    if (features == nullptr) return nullptr;
    auto it = features->find(option);
    return it != features->end() ? &it->second : nullptr;
}

// The info-map entry of an option of the component, or null.
option_info* info_of(OrvantisDevice::option_info_map* infos, qx_option option) {
    if (infos == nullptr) return nullptr;
    auto it = infos->find(option);
    return it != infos->end() ? &it->second : nullptr;
}

}  // namespace

// Rebuilds all tables from the camera. It must start from empty maps, because dumpFeature only
// adds entries and would leave options behind that are no longer offered.
void OrvantisDevice::dump_all_features() {
    clear_features();
    for (qx_option option = 0; option < kCameraOptionCount; ++option) {
        LOG_DEBUG("OrvantisDevice constructor, i: " << option);
        for (uint32_t component : kOptionComponents) {
            if ((component_ids & component) == 0) continue;
            component_maps maps = maps_of(*this, component);
            // Every component in kOptionComponents has a case in maps_of, so neither pointer is
            // null here. A component added to that list needs a case there too.
            dumpFeature(component, option, *maps.infos, *maps.features);
        }
    }
    // This has to wait for the end of the loop: the two exposure options are visited in separate
    // passes, so only now is it known whether a component has both.
    remove_repeat_exposure_features(leftir_features);
    remove_repeat_exposure_features(rightir_features);
    remove_repeat_exposure_features(color_features);
}

void OrvantisDevice::dumpFeature(uint32_t component, qx_option option, option_info_map& infos,
                                 feature_info_map& features) {
    // The option range is checked before opt2Feature is called with it.
    if (handle == nullptr || option < 0 || option >= kCameraOptionCount) return;
    const uint32_t f = opt2Feature(option);
    LOG_DEBUG(formatted("feature id: 0x%x", f));

    bool present = false;
    if (QXAdapterHasFeature(handle, component, f, &present) != QX_SUCCESS) {
        LOG_ERROR("QXHasFeature failed");
        return;
    }
    if (!present) return;

    QX_FEATURE_INFO info{};
    if (QXAdapterGetFeatureInfo(handle, component, f, &info) != QX_SUCCESS) return;
    // These features are left out of the device table only when they are bound to another feature;
    // an unbound one stays here.
    if (component == QX_COMPONENT_DEVICE && has_bound_feature(info) &&
        std::find(kDeviceFeaturesSkippedWhenBound.begin(), kDeviceFeaturesSkippedWhenBound.end(), f) !=
            kDeviceFeaturesSkippedWhenBound.end()) {
        return;
    }
    // A feature without read access is not listed at all, even if it can be written.
    if (!info.isValid || (info.accessMode & kAccessRead) == 0) return;
    // From here on the option counts as offered. If a query below fails, it has no info entry, and
    // qx_get_option_info returns false for it.
    features[option] = info;

    option_info entry;
    switch (type_of(f)) {
    case QX_FEATURE_TYPE_INT: {
        QX_INT_RANGE range{};
        if (QXAdapterGetIntRange(handle, component, f, &range) != QX_SUCCESS) {
            log_table_failure("QXGetIntRange", __LINE__);
            return;
        }
        entry.min = static_cast<float>(range.min);
        entry.max = static_cast<float>(range.max);
        entry.step = static_cast<float>(range.inc);
        break;
    }
    case QX_FEATURE_TYPE_FLOAT: {
        QX_FLOAT_RANGE range{};
        if (QXAdapterGetFloatRange(handle, component, f, &range) != QX_SUCCESS) {
            log_table_failure("QXGetFloatRange", __LINE__);
            return;
        }
        entry.min = range.min;
        entry.max = range.max;
        // An increment of 0 from the camera would give a step that never moves: 0 becomes 0.0001,
        // while 0.5 stays 0.5.
        entry.step = std::max(range.inc, kMinFloatStep);
        break;
    }
    case QX_FEATURE_TYPE_ENUM: {
        uint32_t count = 0;
        if (QXAdapterGetEnumEntryCount(handle, component, f, &count) != QX_SUCCESS) {
            log_table_failure("QXGetEnumEntryCount", __LINE__);
            return;
        }
        entry.kind = kOptionKindList;
        entry.entries.resize(count);
        uint32_t filled = 0;
        // With no entries the vector's data pointer may be null, so the camera is not asked and
        // the list stays empty.
        if (count > 0 &&
            QXAdapterGetEnumEntryInfo(handle, component, f, entry.entries.data(), count, &filled) != QX_SUCCESS) {
            log_table_failure("QXGetEnumEntryInfo", __LINE__);
            return;
        }
        // Drops entries the camera did not fill: room for 5 with 3 filled leaves 3. The minimum
        // also stops a larger `filled` from adding blank entries.
        entry.entries.resize(std::min(filled, count));
        break;
    }
    case QX_FEATURE_TYPE_BOOL:
        entry.max = 1.0f;
        entry.step = 1.0f;
        break;
    case QX_FEATURE_TYPE_BYTEARRAY: {
        uint32_t size = 0;
        if (QXAdapterGetByteArraySize(handle, component, f, &size) != QX_SUCCESS) {
            log_table_failure("QXGetByteArraySize", __LINE__);
            return;
        }
        entry.kind = kOptionKindBytes;
        // Only the size is taken from the camera here; the content is read later through
        // qx_get_option.
        entry.bytes.assign(size, 0);
        break;
    }
    case QX_FEATURE_TYPE_STRUCT:
        // The area is drawn as an on/off switch. It starts from aec_roi_enable, so the viewer's
        // choice survives a rebuild of the tables, and its set and get hooks are what
        // qx_set_option and qx_get_option call.
        if (f == kFeatAecRoi) {
            entry.max = 1.0f;
            entry.step = 1.0f;
            entry.value = (aec_roi_enable & aec_bit(component)) != 0 ? 1 : 0;
            entry.set = default_set;
            entry.get = default_get;
        } else if (f == kFeatTriggerStruct) {
            entry.kind = kOptionKindList;
            for (const trigger_entry& t : kTriggerEntries) entry.entries.push_back(enum_entry(t.value, t.description));
        } else {
            return;
        }
        break;
    default:
        return;
    }
    // Each failing path has returned before this, so the info map receives only entries that were
    // completely filled.
    infos[option] = std::move(entry);
}

// Empties the maps of all six components, including those that component_ids does not name.
void OrvantisDevice::clear_features() {
    for (uint32_t component : kOptionComponents) {
        component_maps maps = maps_of(*this, component);
        maps.infos->clear();
        maps.features->clear();
    }
}

void OrvantisDevice::remove_repeat_exposure_features(feature_info_map& features) {
    // A component with just one of the two options keeps it, whichever it is.
    if (features.count(kOptionExposure) != 0 && features.count(kOptionExposureUs) != 0) {
        // Only the feature map loses the option; its info entry stays. Support, name and access
        // are judged by the feature map, so the option no longer counts as offered.
        features.erase(kOptionExposure);
    }
}

// ---------------------------------------------------------------------------
// Queries

bool OrvantisDevice::qx_support_option(uint32_t component, qx_option option) {
    // Filter options run in the viewer, so they are supported without a look at the camera's
    // tables.
    if (is_algorithm_option(component, option)) return true;
    if (feature_of(*this, component, option) == nullptr) return false;
    const uint32_t bit = aec_bit(component);
    // On an image component the area option also needs its support bit, which qx_get_option sets
    // or clears whenever it reads auto exposure.
    if (option == kOptionAecRoi && bit != 0) return (aec_roi_support & bit) != 0;
    return true;
}

std::string OrvantisDevice::qx_get_option_name(uint32_t component, qx_option option) {
    if (is_algorithm_option(component, option)) return qx_get_algorithm_option_name(option);
    const QX_FEATURE_INFO* info = feature_of(*this, component, option);
    if (info == nullptr) return "unknown";
    // The trigger option on the device component gets a fixed name in place of the one the camera
    // reports.
    if (component == QX_COMPONENT_DEVICE && option == kOptionTriggerMode) return "TriggerMode";
    // The length is bounded by the field, so a name that fills it without a terminator is still
    // read correctly.
    return std::string(info->name, strnlen(info->name, sizeof info->name));
}

std::string OrvantisDevice::qx_get_option_descripiton(qx_option option) const {
    if (const camera_option_row* row = camera_option_row_of(option)) return row->description;
    if (const algorithm_option_row* row = algorithm_row_of(option)) return row->description;
    return "unknown";
}

bool OrvantisDevice::qx_get_option_info(uint32_t component, qx_option option, option_info& info) {
    // This branch fills only the kind, range and default, and other fields keep what the caller
    // had in them. The camera branch below replaces the whole record.
    if (is_algorithm_option(component, option)) return qx_algorithm_option_info_init(option, &info);
    const option_info* entry = info_of(maps_of(*this, component).infos, option);
    if (entry == nullptr) return false;
    info = *entry;
    return true;
}

bool OrvantisDevice::qx_is_option_read_only(uint32_t component, qx_option option) {
    if (is_algorithm_option(component, option)) return false;
    const QX_FEATURE_INFO* info = feature_of(*this, component, option);
    // An option that is not offered gives false here as well, so false alone does not mean
    // writable; qx_support_option answers that part.
    return info != nullptr && (info->accessMode & kAccessWrite) == 0;
}

bool OrvantisDevice::qx_is_option_writable_at_run(uint32_t component, qx_option option) {
    if (is_algorithm_option(component, option)) return true;
    const QX_FEATURE_INFO* info = feature_of(*this, component, option);
    return info != nullptr && info->writableAtRun;
}

int32_t OrvantisDevice::qx_get_option_visibility(uint32_t component, qx_option option) {
    if (is_algorithm_option(component, option)) return 0;
    QX_FEATURE_INFO* info = feature_of(*this, component, option);
    if (info == nullptr) return 0;
    const int32_t level = visibility_of(*info);
    switch (component) {
    case QX_COMPONENT_DEPTH: {
        const uint32_t f = info->featureID;
        // Feature 0x1612 lies in the span 0x1610 to 0x1618: with level 0 it is reported as 1, with
        // level 2 it stays 2.
        const bool raised = std::any_of(kDepthRaisedVisibility.begin(), kDepthRaisedVisibility.end(),
                                        [f](const feature_span& s) { return f >= s.first && f <= s.last; });
        if (raised && level == 0) {
            // The raised level is stored in the feature map, so later calls find it there.
            // clear_features discards it with the map.
            set_visibility(*info, kRaisedVisibility);
            return kRaisedVisibility;
        }
        return level;
    }
    case QX_COMPONENT_RIGHT_IR:
        // On the right IR component, an option that is not writable at run is reported as level 0
        // whatever the camera gave.
        return info->writableAtRun ? level : 0;
    default:
        return level;
    }
}

bool OrvantisDevice::qx_is_support_roi_aec(uint32_t component) const {
    const uint32_t bit = aec_bit(component);
    // True only when the support bit and the viewer's switch are both on; a component without an
    // image has no bit and gives false.
    return bit != 0 && (aec_roi_support & bit) != 0 && (aec_roi_enable & bit) != 0;
}

// ---------------------------------------------------------------------------
// Values

bool OrvantisDevice::qx_get_option_cache(uint32_t component, qx_option option, option_data& data) {
    if (is_algorithm_option(component, option)) {
        data.value.i = qx_get_algorithm_option(option);
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_INT);
        return true;
    }
    if (option < 0 || option >= kCameraOptionCount) return false;
    const uint32_t f = opt2Feature(option);
    // Answers without asking the camera. Only laser power, laser auto and IR rectify have a stored
    // copy; for other features `data.value` stays as the caller passed it, although the result is
    // true.
    switch (type_of(f)) {
    case QX_FEATURE_TYPE_INT:
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_INT);
        if (f == kFeatLaserPower) data.value.i = laser_power_copy;
        break;
    case QX_FEATURE_TYPE_BOOL:
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
        if (f == kFeatIrRectify) data.value.b = ir_rectify_copy;
        if (f == kFeatLaserAuto) data.value.b = laser_auto_copy;
        break;
    default:
        break;
    }
    return true;
}

bool OrvantisDevice::qx_set_option(uint32_t component, qx_option option, option_data& data) {
    if (is_algorithm_option(component, option)) return qx_set_algorithm_option(option, data.value.i);
    if (option < 0 || option >= kCameraOptionCount) return false;
    const uint32_t f = opt2Feature(option);
    // Trigger changes go through set_trigger_mode and are handled before the offered check. The
    // result true says only that the mode was passed on.
    if (f == kFeatTriggerStruct) {
        set_trigger_mode(data.value.i);
        return true;
    }
    if (feature_of(*this, component, option) == nullptr) return false;

    switch (type_of(f)) {
    case QX_FEATURE_TYPE_INT: {
        const int32_t value = data.value.i;
        // Write first, record second, here and in the cases below: a value the camera refuses must
        // not reach the cache, or rewrite_configs would replay it.
        if (QXAdapterSetInt(handle, component, f, value) != QX_SUCCESS) return false;
        update_configs(gen_cam_enum_config(component, f, value));
        if (f == kFeatLaserPower) laser_power_copy = value;
        break;
    }
    case QX_FEATURE_TYPE_FLOAT: {
        const float value = data.value.f;
        if (QXAdapterSetFloat(handle, component, f, value) != QX_SUCCESS) return false;
        update_configs(gen_cam_float_config(component, f, value));
        if (f == kFeatDepthScale && component == QX_COMPONENT_DEPTH) {
            // The scale is kept in three places, the device and both wrappers, and all must change
            // together. The same feature on another component leaves them alone.
            depth_scale = value;
            cam_wrapper.set_depth_scale(value);
            rec_file_wrapper.set_depth_scale(value);
        }
        break;
    }
    case QX_FEATURE_TYPE_ENUM: {
        const int32_t value = data.value.i;
        if (QXAdapterSetEnum(handle, component, f, static_cast<uint32_t>(value)) != QX_SUCCESS) return false;
        update_configs(gen_cam_enum_config(component, f, value));
        break;
    }
    case QX_FEATURE_TYPE_BOOL: {
        // Taken from the first byte, so any non-zero value counts as true; reading a bool member
        // that holds something other than 0 or 1 would be undefined.
        const bool value = data.value.bytes[0] != 0;
        if (QXAdapterSetBool(handle, component, f, value) != QX_SUCCESS) return false;
        update_configs(gen_cam_bool_config(component, f, value));
        if (f == kFeatIrRectify) ir_rectify_copy = value;
        if (f == kFeatLaserAuto) laser_auto_copy = value;
        break;
    }
    case QX_FEATURE_TYPE_BYTEARRAY: {
        // The cap keeps the SDK from reading past the buffer in option_data. A longer count is cut
        // here, while qx_get_option refuses a larger array.
        const uint32_t count = std::min(data.byte_count, kOptionBytesMax);
        if (QXAdapterSetByteArray(handle, component, f, data.value.bytes, count) != QX_SUCCESS) return false;
        update_configs(gen_cam_bytearray_config(component, f, data.value.bytes, static_cast<int>(count)));
        break;
    }
    case QX_FEATURE_TYPE_STRUCT:
        if (f == kFeatAecRoi) {
            // Only the viewer's switch: the area itself goes with set_exp_roi.
            const uint32_t bit = aec_bit(component);
            OrvantisDevice::option_info_map* infos =
                bit != 0 ? maps_of(*this, component).infos : maps_of(*this, QX_COMPONENT_RIGHT_IR).infos;
            option_info* entry = info_of(infos, option);
            if (entry != nullptr && entry->set != nullptr) {
                const bool on = data.value.bytes[0] != 0;
                const bool done = entry->set(entry, on ? 1 : 0);
                // The mask follows only when the hook has accepted the value, which keeps
                // qx_is_support_roi_aec in line with the entry. This branch returns before the
                // write pause.
                if (done) set_bit(aec_roi_enable, bit, on);
                return done;
            }
        }
        break;
    default:
        break;
    }
    // Failed writes have already returned, so they do not wait. The pause blocks the calling
    // thread.
    std::this_thread::sleep_for(kWritePause);
    return true;
}

bool OrvantisDevice::qx_get_option(uint32_t component, qx_option option, option_data& data) {
    if (is_algorithm_option(component, option)) {
        data.value.i = qx_get_algorithm_option(option);
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_INT);
        return true;
    }
    if (option < 0 || option >= kCameraOptionCount) return false;
    const uint32_t f = opt2Feature(option);
    if (f == kFeatTriggerStruct) {
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_ENUM);
        // A negative mode means unset and is shown as entry 0, "Trigger Off".
        data.value.i = trigger_mode < 0 ? 0 : trigger_mode;
        return true;
    }

    // The record starts zeroed, which has_bound_feature takes as unbound.
    QX_FEATURE_INFO info{};
    QXAdapterGetFeatureInfo(handle, component, f, &info);
    if (has_bound_feature(info)) {
        const QX_FEAT_BIND bind{component, f, info.bindComponentID, info.bindFeatureID};
        // Bindings are collected while options are read and passed along by update_configs, so a
        // later write can be recorded under the bound feature too. The search keeps repeated reads
        // from adding the same pair again.
        if (std::find(feature_binds.begin(), feature_binds.end(), bind) == feature_binds.end()) {
            feature_binds.push_back(bind);
        }
    }

    component_maps maps = maps_of(*this, component);
    if (maps.features == nullptr) return false;
    // An option the component does not offer is asked of no component, which
    // the SDK refuses.
    const uint32_t target = maps.features->count(option) != 0 ? component : 0u;

    switch (type_of(f)) {
    case QX_FEATURE_TYPE_ENUM: {
        uint32_t value = 0;
        if (QXAdapterGetEnum(handle, target, f, &value) != QX_SUCCESS) return false;
        data.value.i = static_cast<int32_t>(value);
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_ENUM);
        break;
    }
    case QX_FEATURE_TYPE_INT: {
        int32_t value = 0;
        if (QXAdapterGetInt(handle, target, f, &value) != QX_SUCCESS) return false;
        data.value.i = value;
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_INT);
        // Refreshes the copy that qx_get_option_cache hands out without asking the camera.
        if (f == kFeatLaserPower) laser_power_copy = value;
        break;
    }
    case QX_FEATURE_TYPE_FLOAT: {
        float value = 0.0f;
        if (QXAdapterGetFloat(handle, target, f, &value) != QX_SUCCESS) return false;
        data.value.f = value;
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_FLOAT);
        break;
    }
    case QX_FEATURE_TYPE_BYTEARRAY: {
        uint32_t size = 0;
        if (QXAdapterGetByteArraySize(handle, target, f, &size) != QX_SUCCESS) return false;
        // option_data carries at most kOptionBytesMax bytes: a larger array
        // is refused rather than cut.
        if (size > kOptionBytesMax) return false;
        // The count is set before the bytes are read, and the type only once bytes and attributes
        // have both arrived, so after a false result `data` may be partly filled.
        data.byte_count = size;
        if (QXAdapterGetByteArray(handle, target, f, data.value.bytes, size) != QX_SUCCESS) return false;
        if (QXAdapterGetByteArrayAttr(handle, target, f, &data.attr) != QX_SUCCESS) return false;
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BYTEARRAY);
        break;
    }
    case QX_FEATURE_TYPE_BOOL: {
        bool value = false;
        if (QXAdapterGetBool(handle, target, f, &value) != QX_SUCCESS) return false;
        data.value.b = value;
        data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
        if (f == kFeatIrRectify) ir_rectify_copy = value;
        if (f == kFeatLaserAuto) laser_auto_copy = value;
        // Auto exposure decides whether the area option is supported: reading it as on sets the
        // component's bit, reading it as off clears it.
        if (f == kFeatAutoExposure) set_bit(aec_roi_support, aec_bit(component), value);
        break;
    }
    case QX_FEATURE_TYPE_STRUCT:
        if (f == kFeatAecRoi && aec_bit(component) != 0) {
            option_info* entry = info_of(maps.infos, option);
            // Without an entry or a get hook, `data` is left untouched and the result is still
            // true.
            if (entry != nullptr && entry->get != nullptr) {
                data.value.b = entry->get(entry) != 0;
                data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
            }
        }
        break;
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The viewer's filter options

bool OrvantisDevice::qx_set_algorithm_option(qx_option option, int value) {
    const algorithm_option_row* row = algorithm_row_of(option);
    if (row == nullptr) return false;
    // The value is stored unchanged, so callers must keep it within the range that
    // qx_algorithm_option_info_init reports.
    if (row->locked != nullptr) {
        // The mutex is not recursive: a thread that already holds feature_mutex must not call this
        // method or qx_get_algorithm_option.
        std::lock_guard<std::mutex> lock(feature_mutex);
        this->*row->locked = value;
    } else {
        (this->*row->setting).store(value);
    }
    return true;
}

int32_t OrvantisDevice::qx_get_algorithm_option(qx_option option) const {
    const algorithm_option_row* row = algorithm_row_of(option);
    // The 0 for an unknown option looks like a stored value; is_algorithm_option tells them apart.
    if (row == nullptr) return 0;
    if (row->locked != nullptr) {
        std::lock_guard<std::mutex> lock(feature_mutex);
        return this->*row->locked;
    }
    return (this->*row->setting).load();
}

std::string OrvantisDevice::qx_get_algorithm_option_name(qx_option option) const {
    const algorithm_option_row* row = algorithm_row_of(option);
    return row != nullptr ? row->name : "unknown";
}

bool OrvantisDevice::qx_algorithm_option_info_init(qx_option option, option_info* info) const {
    const algorithm_option_row* row = algorithm_row_of(option);
    if (info == nullptr || row == nullptr) return false;
    // The current value is not filled in; it comes from qx_get_algorithm_option.
    info->kind = kOptionKindNumeric;
    info->min = row->min;
    info->max = row->max;
    info->step = row->step;
    info->def = row->def;
    return true;
}

bool OrvantisDevice::is_algorithm_option(uint32_t component, qx_option option) const {
    // The number alone is not enough: on laser, device or colour it is treated as a camera option.
    return algorithm_row_of(option) != nullptr && is_filter_component(component);
}

// -1 marks a number that is no filter option; the component is not considered.
int32_t OrvantisDevice::qx_get_algorithm_option_type(qx_option option) const {
    return algorithm_row_of(option) != nullptr ? kAlgorithmOptionType : -1;
}

// Writes the area straight to the camera without consulting the viewer's switch. The write is not
// recorded in the config cache, so rewrite_configs does not repeat it.
bool OrvantisDevice::set_exp_roi(uint32_t component, QX_AEC_ROI_PARAM& roi) {
    static_assert(sizeof(QX_AEC_ROI_PARAM) == 16, "the camera takes a 16-byte AEC ROI record");
    const QX_STATUS st = QXAdapterSetStruct(handle, component, kFeatAecRoi, &roi, sizeof roi);
    if (st != QX_SUCCESS) {
        std::printf("set_exp_roi fail : %d\n", static_cast<int>(st));
        return false;
    }
    return true;
}
