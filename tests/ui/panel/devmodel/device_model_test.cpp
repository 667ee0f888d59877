// The device model's construction, information rows and sub-device lookup:
// a live emulated camera gets the device and light-source sub-devices and
// one per stream it has, a device whose streams cannot be read gets none, a
// record file only its recorded streams, already streaming with their
// pumps; Auto-Load on a camera without storage is reported and the panel
// still builds.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "StartedSdk.h"
#include "TempDir.h"
#include "ViewerLogLines.h"
#include "device_model.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "record_file.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::device_model;
using orvantis::subdevice_model;
using orvantis::viewer_model;

constexpr int kDevice = subdevice_model::kDeviceType;
constexpr int kLight = subdevice_model::kLightSourceType;
// The record file test takes the four stream types as consecutive from here, because it subtracts
// kDepth to get a tile number.
constexpr int kDepth = subdevice_model::kDepthType;
constexpr int kColor = subdevice_model::kColorType;
constexpr int kIrLeft = subdevice_model::kIrLeftType;
constexpr int kIrRight = subdevice_model::kIrRightType;

// The depth colour scheme "Gray".
constexpr int kGray = 3;

constexpr uint32_t kAllStreams = QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR | QX_COMPONENT_LEFT_IR | QX_COMPONENT_RIGHT_IR;

// Sets b_load_parameters for a test and puts it back.
class AutoLoad {
public:
    // The initializer saves the old value before the body overwrites the global, and the
    // destructor restores it even when an ASSERT leaves the test early.
    explicit AutoLoad(bool on) : m_old(b_load_parameters) { b_load_parameters = on; }
    ~AutoLoad() { b_load_parameters = m_old; }
    AutoLoad(const AutoLoad&) = delete;
    AutoLoad& operator=(const AutoLoad&) = delete;

private:
    bool m_old;
};

// Keeps the order of the model's list, so comparing the result checks the order of the sub-devices
// as well as which ones exist.
std::vector<int> types_of(const device_model& model) {
    std::vector<int> types;
    for (const auto& sub : model.subdevices) types.push_back(sub->stream_type);
    return types;
}

// Returns a copy made under the notifications' mutex. Callers can then walk the lines without
// holding the lock while other threads may add more.
std::vector<std::string> log_lines(viewer_model& viewer) {
    std::lock_guard<std::mutex> lock(viewer.notifications.mutex);
    return viewer.notifications.log_lines;
}

bool has_line(viewer_model& viewer, const std::string& line) {
    for (const std::string& l : log_lines(viewer)) {
        // Stored lines end in a newline, which is added here so that callers can pass the bare
        // text. The whole line must match, not a part of it.
        if (l == line + "\n") return true;
    }
    return false;
}

std::string row_value(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& label) {
    for (const auto& [l, v] : rows) {
        if (l == label) return v;
    }
    // A text no real row holds, so that a missing row can be told apart from one with an empty
    // value.
    return "<no row>";
}

// The array's length is deduced from the field, so each call is bounded by its own target. Text
// that is too long is cut to N - 1 characters and still ends in a zero.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// ---- live camera on the emulator ----

struct LiveRow {
    const char* name;
    // Appended after the serial number on the emulator's command line. The second row uses it to
    // choose a descriptor, and its camera then shows no infrared streams.
    std::vector<std::string> extra_args;
    bool auto_load;
    std::vector<int> types;
};

// Each row starts its own emulator, opens the camera as the viewer would and builds a model on it.
// The checks then follow the model's life: its sub-devices and log lines while it exists, and the
// device's link to it afterwards.
TEST(DeviceModelConstruction, LiveCameraGetsDeviceLightSourceAndOneSubDevicePerStreamComponent) {
    const LiveRow rows[] = {
        {"every stream, Auto-Load on", {}, true, {kDevice, kLight, kDepth, kColor, kIrLeft, kIrRight}},
        {"depth and colour, Auto-Load off",
         {"--descriptor", VX_TEST_DATA_DIR "/descriptors/full.xml"},
         false,
         {kDevice, kLight, kDepth, kColor}},
    };
    for (const LiveRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The distance from the start of the array is the row's index, which gives the serials
        // OD1-DM-0 and OD1-DM-1. No two rows share a camera identity.
        const std::string serial = "OD1-DM-" + std::to_string(&row - rows);
        std::vector<std::string> args = {"--serial", serial};
        args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
        vxtest::EmulatedOrvantisDevice rig;
        std::string why;
        ASSERT_TRUE(rig.start(args, why)) << why;
        auto device = std::make_unique<OrvantisDevice>(rig.info());
        viewer_model viewer;
        // Has to be set before the model is built, because the storage message is expected from
        // the construction itself.
        AutoLoad auto_load(row.auto_load);
        std::string error;
        {
            // The inner scope ends the model's life before the device's, so the check after it can
            // see that the model has removed its own pointer from the device.
            device_model model(device.get(), error, viewer, true);
            EXPECT_EQ(types_of(model), row.types);
            for (const auto& sub : model.subdevices) {
                EXPECT_FALSE(sub->streaming) << "a camera's streams wait for the user";
                EXPECT_FALSE(sub->pump_thread.joinable());
            }
            EXPECT_TRUE(model.has_depth);
            EXPECT_TRUE(model.has_color);
            // Six types means that the row includes both infrared streams. The row with four has
            // none, so the flag must be false there.
            EXPECT_EQ(model.has_left_ir, row.types.size() == 6u);
            EXPECT_EQ(model.id, serial);
            EXPECT_EQ(row_value(model.info_rows, "Serial Number"), serial);
            EXPECT_EQ(device->owner_model, &model);
            EXPECT_EQ(device->rec_file_wrapper.color_scheme, model.color_scheme) << "the camera's scheme for both";
            EXPECT_EQ(log_lines(viewer).front(), "qxcam version: " + device->get_lib_version() + ".\n");
            // The data-packet camera has no storage block: Auto-Load says so
            // and the panel is built all the same.
            EXPECT_EQ(has_line(viewer, "The device does not support storage component."), row.auto_load);
            // Together with the two checks above, the count shows that nothing else was logged:
            // the version line, plus the storage line when Auto-Load is on.
            EXPECT_EQ(log_lines(viewer).size(), row.auto_load ? 2u : 1u);
        }
        EXPECT_EQ(device->owner_model, nullptr);
        // Closes the camera while the viewer and the emulator still exist. Left to the end of the
        // scope, the viewer would be destroyed before the device.
        device.reset();
    }
}

// A device whose component list cannot be read: no sub-devices, no rows, an
// error line in the viewer log.
TEST(DeviceModelConstruction, UnreadableStreamsLeaveAnEmptyModel) {
    // Declared first so that it is destroyed last: the SDK stays started for as long as the device
    // exists.
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir;
    OrvantisDevice device{dir.file("missing.bag")};
    // Read as a live camera without a handle: the SDK refuses the read.
    device.source_kind = 0;
    uint32_t mask = 0;
    // Checks the premise before the model is built. If the streams could be read after all, the
    // rest of the test would prove nothing.
    ASSERT_LT(device.get_device_streams(&mask), 0);

    vxtest::ViewerLogLines log;
    // Clearing after the direct read above leaves only what the constructor logs, so the expected
    // count of 1 belongs to it alone.
    vxtest::ViewerLogLines::clear();
    AutoLoad auto_load(false);
    viewer_model viewer;
    std::string error;
    device_model model(&device, error, viewer, true);
    EXPECT_TRUE(model.subdevices.empty());
    EXPECT_TRUE(model.info_rows.empty());
    EXPECT_EQ(vxtest::ViewerLogLines::count("device_model constructor failed, allComps: 0x0"), 1);
    // Put back before the destructors run, so the model and then the device are torn down as a
    // record file again.
    device.source_kind = orvantis::dev::kSourceKindFile;
}

// ---- record file ----

struct RecordRow {
    const char* name;
    bool depth, color, left_ir, right_ir;  // streams the file holds
    // A stream needs both its recorded flag and its bit in this mask. The row with colour recorded
    // but only the depth bit set ends up with a depth sub-device alone.
    uint32_t mask;
    std::vector<int> types;
};

// Writes a file that has a head and no frames, opens it as a device and builds the model on it.
// The flags and the mask in the head alone decide which sub-devices appear.
TEST(DeviceModelConstruction, RecordFileGetsOnlyItsRecordedStreamsAlreadyPumping) {
    const RecordRow rows[] = {
        {"depth only", true, false, false, false, kAllStreams, {kDepth}},
        {"depth and left IR", true, false, true, false, kAllStreams, {kDepth, kIrLeft}},
        {"colour recorded, not in the mask", true, true, false, false, QX_COMPONENT_DEPTH, {kDepth}},
        {"every stream", true, true, true, true, kAllStreams, {kDepth, kColor, kIrLeft, kIrRight}},
    };
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir;
    for (const RecordRow& row : rows) {
        SCOPED_TRACE(row.name);
        orvantis::record::RecordHead head;
        put(head.base_info.id, "REC-1");
        head.depth_streaming = row.depth;
        head.color_streaming = row.color;
        head.left_ir_streaming = row.left_ir;
        head.right_ir_streaming = row.right_ir;
        head.all_streams = row.mask;
        head.lib_version = "9.8.7";
        // The rows share one path. Opening with "wb" empties the file, and the previous row's
        // device has already gone out of scope by then.
        const std::string path = dir.file("streams.bag");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(orvantis::record::write_head(file, head));
        // Closing flushes the head to disk. The device opened next reads the file by its path and
        // would otherwise find it incomplete.
        ASSERT_EQ(std::fclose(file), 0);

        OrvantisDevice device{path};
        ASSERT_TRUE(device.is_file_stream_device());
        // Set before the model is built, since the constructor is what copies the scheme to the
        // model and to the camera wrapper, as checked below.
        device.rec_file_wrapper.color_scheme = kGray;  // the player's scheme wins over the camera's
        viewer_model viewer;
        std::string error;
        AutoLoad auto_load(true);  // never for a record file
        {
            device_model model(&device, error, viewer, false);
            EXPECT_EQ(types_of(model), row.types);
            // The version comes from the file's head, not from the installed library. Comparing
            // the whole list also shows that Auto-Load added no line although it is switched on.
            EXPECT_EQ(log_lines(viewer), std::vector<std::string>{"qxcam version: 9.8.7.\n"});
            EXPECT_EQ(model.id, "REC-1");
            EXPECT_EQ(model.color_scheme, kGray);
            EXPECT_EQ(device.cam_wrapper.render_mode, kGray) << "both wrappers agree";
            EXPECT_EQ(viewer.handoff.depth_streaming, row.depth);
            // Colour is handed off only when it is both recorded and in the mask. Depth needs no
            // such test above, because the depth bit is set in the mask of each row.
            EXPECT_EQ(viewer.handoff.color_streaming, row.color && (row.mask & QX_COMPONENT_COLOR) != 0);
            EXPECT_EQ(device.rec_file_wrapper.filters.depth_calib, device.get_depth_calib());
            EXPECT_EQ(device.cam_wrapper.filters.color_calib, device.get_color_calib());
            for (const auto& sub : model.subdevices) {
                SCOPED_TRACE(sub->stream_type);
                EXPECT_TRUE(sub->streaming);
                EXPECT_TRUE(sub->pump_thread.joinable());
                // With depth and left IR recorded, the slots are 0 and 2: a missing stream leaves
                // its tile unused and the later ones do not move up.
                const int slot = sub->stream_type - kDepth;  // tiles 0 to 3 in stream order
                EXPECT_EQ(viewer.orvantis_image_streams.at(slot).dev, sub) << "the tile was begun";
            }
            // The pumps must end before the model and the viewer leave scope, as destroying a
            // std::thread that is still joinable terminates the program. The second loop confirms
            // that each one was joined.
            for (const auto& sub : model.subdevices) sub->stop_cam_viewer(viewer);
            for (const auto& sub : model.subdevices) EXPECT_FALSE(sub->pump_thread.joinable());
        }
    }
}

// ---- information rows ----

TEST(DeviceInfoRows, NetworkRowsOnlyForEthernetAndTheBuildTextOnOneLine) {
    struct Row {
        int32_t iface_type;
        const char* build;
        std::vector<std::string> labels;
        const char* firmware;
    };
    // Both lists are compared in order. The second is the first without its two address rows,
    // which makes nine labels for Ethernet and seven for the other interfaces.
    const std::vector<std::string> ethernet = {"Interface Name", "Serial Number",    "Vendor",
                                               "Model",          "Tech Model",       "Mac Address",
                                               "IP Address",     "Firmware Version", "Config Version"};
    const std::vector<std::string> other = {"Interface Name", "Serial Number",    "Vendor",        "Model",
                                            "Tech Model",     "Firmware Version", "Config Version"};
    // Carriage returns and newlines are dropped with nothing put in their place: "one\ntwo"
    // becomes "onetwo", without a space.
    const Row rows[] = {
        {QX_INTERFACE_TYPE_ETHERNET, "abc\r\ndef\r\nghi\n", ethernet, "abcdefghi"},
        {QX_INTERFACE_TYPE_WIFI, "one\ntwo", other, "onetwo"},
        {QX_INTERFACE_TYPE_USB, "plain", other, "plain"},
    };
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir;
    // The file does not exist, so nothing is read from it. The device only carries the fields that
    // the loop fills in by hand.
    OrvantisDevice device{dir.file("missing.bag")};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.iface_type);
        // The braces zero the whole struct, so the fields not set below read as empty text and
        // nothing is left over from the previous row.
        QX_DEVICE_BASE_INFO info{};
        put(info.iface.name, "eth-lab");
        info.iface.type = row.iface_type;
        put(info.id, "SN-42");
        put(info.vendorName, "Vistrel");
        put(info.modelName, "OD1");
        put(info.netInfo.mac, "02:00:00:00:00:01");
        put(info.netInfo.ip, "10.0.0.7");
        put(info.buildHash, row.build);
        put(info.configVersion, "cfg-3");
        device.base_info = info;
        device.tech_model = "VX-1";

        const auto rows_out = orvantis::device_info_rows(device);
        std::vector<std::string> labels;
        for (const auto& [label, value] : rows_out) labels.push_back(label);
        // This check also proves that the address rows are absent for Wi-Fi and USB, which is why
        // their values are looked up only for Ethernet.
        EXPECT_EQ(labels, row.labels);
        EXPECT_EQ(row_value(rows_out, "Interface Name"), "eth-lab");
        EXPECT_EQ(row_value(rows_out, "Tech Model"), "VX-1") << "the panel hides it, the rows keep it";
        EXPECT_EQ(row_value(rows_out, "Firmware Version"), row.firmware);
        EXPECT_EQ(row_value(rows_out, "Config Version"), "cfg-3");
        if (row.iface_type == QX_INTERFACE_TYPE_ETHERNET) {
            EXPECT_EQ(row_value(rows_out, "Mac Address"), "02:00:00:00:00:01");
            EXPECT_EQ(row_value(rows_out, "IP Address"), "10.0.0.7");
        }
    }
}

// ---- sub-device lookup ----

TEST(DeviceModelLookup, EachComponentFindsTheFirstSubDeviceOfItsType) {
    vxtest::StartedSdk sdk;
    vxtest::TempDir dir;
    OrvantisDevice device{dir.file("missing.bag")};
    viewer_model viewer;
    std::string error;
    // Without a device the model starts with no sub-devices. The indices in the rows below depend
    // on that, since they count from the first one pushed here.
    device_model model(nullptr, error, viewer, true);
    // No right IR sub-device; two depth ones.
    for (int type : {kDevice, kLight, kDepth, kColor, kIrLeft, kDepth}) {
        // Depth is pushed twice and lands at indices 2 and 5. A lookup for depth has to return the
        // one at 2.
        model.subdevices.push_back(std::make_shared<subdevice_model>(&device, type, error));
    }
    struct Row {
        uint32_t component;
        int index;  // into subdevices; -1: none
    };
    // The last two rows show that the component is matched as a whole value and not bit by bit:
    // depth and colour combined find nothing, and neither does 0.
    const Row rows[] = {
        {QX_COMPONENT_DEVICE, 0},
        {QX_COMPONENT_LASER, 1},
        {QX_COMPONENT_DEPTH, 2},
        {QX_COMPONENT_COLOR, 3},
        {QX_COMPONENT_LEFT_IR, 4},
        {QX_COMPONENT_RIGHT_IR, -1},
        {QX_COMPONENT_IMU, -1},
        {0u, -1},
        {QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.component);
        const auto found = model.get_subdevice_ptr_by_compID(row.component);
        if (row.index < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Shared pointers compare by address, so returning the second depth sub-device would
            // fail here even though its type is right.
            EXPECT_EQ(found, model.subdevices[static_cast<size_t>(row.index)]);
        }
    }
}

}  // namespace
