// Parameter sets end to end through a device panel on the emulated camera:
// option values typed and clicked in the panel's rows are saved to a JSON
// file, changed again, and loading the file brings them back into the
// camera and into the panel's option models. A cancelled dialog and a
// failing load leave camera, file system and panel alone.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <QXApi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "OptionFrames.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "device_model.h"
#include "orvantis_option_model.h"
#include "parameter_actions.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::device_model;
using orvantis::orvantis_option_model;
using orvantis::subdevice_model;

// The camera's options that the test sets on two sub-devices
// (tests/data/descriptors/panel/parameters.xml). The data-packet camera
// writes integer and boolean features of the panel's options.
constexpr qx_option kOptExposure = 7;     // left IR 0x1301, integer 1..3300, a text entry
constexpr qx_option kOptAutoGain = 15;    // left IR 0x4302, boolean, a checkbox
constexpr qx_option kOptLaserPower = 12;  // laser 0x1500, integer 0..255, a text entry; its row
                                          // shows the device's own copy between reads

// One panel state.
struct PanelValues {
    int exposure;
    bool auto_gain;
    int laser_power;
};
constexpr PanelValues kSaved{1234, true, 180};
constexpr PanelValues kChanged{77, false, 40};

std::string descriptor() { return std::string(VX_TEST_DATA_DIR) + "/descriptors/panel/parameters.xml"; }

// The value text of a feature entry in a saved parameter file, or "" when
// the file has no entry of that feature.
std::string saved_value(const std::string& document, uint32_t feature) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", feature);
    const std::string key = std::string("\"id\": \"") + id + "\",\n" + std::string(20, ' ') + "\"value\": ";
    const size_t at = document.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return document.substr(from, document.find('\n', from) - from);
}

struct DialogCall {
    int mode;
    std::string default_name;
    bool operator==(const DialogCall&) const = default;
};

class ParametersThroughPanel : public vxtest::OptionFrames {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(rig.start({"--serial", "OD1-PARAMS-1", "--descriptor", descriptor()}, why)) << why;
        device = std::make_unique<OrvantisDevice>(rig.info());
        ASSERT_NE(device->handle, nullptr);
        // The panel loads nothing from the camera's storage on its own.
        b_load_parameters = false;
        model = std::make_unique<device_model>(device.get(), error, viewer, true);
        b_load_parameters = true;
        light = &subdevice(subdevice_model::kLightSourceType);
        left_ir = &subdevice(subdevice_model::kIrLeftType);
        for (auto [sub, option] : rows()) ASSERT_TRUE(sub->options[option].supported) << option;
        device->parameter_hooks.file_dialog = [this](int mode, const std::string&, const std::string&,
                                                     const std::string& name) {
            dialogs.push_back({mode, name});
            return chosen;
        };
    }
    void TearDown() override {
        model.reset();
        device.reset();
    }

    // The panel's sub-device of a stream type; one is added when the model
    // has none for it.
    subdevice_model& subdevice(int type) {
        for (const auto& sub : model->subdevices) {
            if (sub && sub->stream_type == type) return *sub;
        }
        model->subdevices.push_back(std::make_shared<subdevice_model>(device.get(), type, error));
        return *model->subdevices.back();
    }
    std::vector<std::pair<subdevice_model*, qx_option>> rows() {
        return {{left_ir, kOptExposure}, {left_ir, kOptAutoGain}, {light, kOptLaserPower}};
    }

    // One frame with the sub-device's row of `option`, drawn as the panel's
    // "Controls" list draws it.
    void row(subdevice_model& sub, qx_option option) {
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin(vxtest::kPanel, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            row_start = ImGui::GetCursorScreenPos();
            sub.orvantis_draw_option(option, error, log);
            last_item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            ImGui::End();
        });
    }

    // The edit button, the number typed into the entry, Enter.
    void type_value(subdevice_model& sub, qx_option option, const std::string& text) {
        const auto draw = [&] { row(sub, option); };
        draw();
        click(edit_button(), draw);
        ASSERT_TRUE(sub.options[option].text_edit) << option;
        sub.options[option].edit_text = text;
        draw();
        click(inside(last_item), draw);
        enter(draw);
    }

    // The checkbox clicked unless it already shows `on`.
    void check(subdevice_model& sub, qx_option option, bool on) {
        const auto draw = [&] { row(sub, option); };
        draw();
        if ((sub.options[option].get_opt_data() != 0.0f) != on) click(inside(last_item), draw);
    }

    void set_in_panel(const PanelValues& v) {
        clear_log();
        ASSERT_NO_FATAL_FAILURE(type_value(*left_ir, kOptExposure, std::to_string(v.exposure)));
        ASSERT_NO_FATAL_FAILURE(check(*left_ir, kOptAutoGain, v.auto_gain));
        ASSERT_NO_FATAL_FAILURE(type_value(*light, kOptLaserPower, std::to_string(v.laser_power)));
        ASSERT_EQ("", error);
        for (const std::string& line : lines()) ASSERT_EQ(0u, line.rfind("Set ", 0)) << line;
        ASSERT_NO_FATAL_FAILURE(expect_camera(v));
    }

    // The camera's values, read through the device.
    void expect_camera(const PanelValues& v) {
        const auto read = [&](uint32_t component, qx_option option) {
            option_data d;
            EXPECT_TRUE(device->qx_get_option(component, option, d)) << option;
            return orvantis::option_value(d);
        };
        EXPECT_EQ(static_cast<float>(v.exposure), read(QX_COMPONENT_LEFT_IR, kOptExposure));
        EXPECT_EQ(v.auto_gain ? 1.0f : 0.0f, read(QX_COMPONENT_LEFT_IR, kOptAutoGain));
        EXPECT_EQ(static_cast<float>(v.laser_power), read(QX_COMPONENT_LASER, kOptLaserPower));
    }

    // The panel's option models, as their rows show them.
    void expect_panel(const PanelValues& v) {
        const auto text = [](const orvantis_option_model& m) {
            std::string out;
            m.gen_string_from_opt_data(out);
            return out;
        };
        EXPECT_EQ(std::to_string(v.exposure), text(left_ir->options[kOptExposure]));
        EXPECT_EQ(v.auto_gain ? "1" : "0", text(left_ir->options[kOptAutoGain]));
        EXPECT_EQ(std::to_string(v.laser_power), text(light->options[kOptLaserPower]));
    }

    // Puts every row into text-edit mode: a refresh replaces the models, and
    // a replaced model starts outside it.
    void mark_rows() {
        for (auto [sub, option] : rows()) sub->options[option].text_edit = true;
    }
    bool rows_refreshed() {
        bool all = true, none = true;
        for (auto [sub, option] : rows()) {
            const bool replaced = !sub->options[option].text_edit;
            all = all && replaced;
            none = none && !replaced;
        }
        EXPECT_TRUE(all || none) << "a refresh replaces every row";
        return all;
    }

    int run(int action, std::string& message) { return device->parameters_config(model.get(), action, message); }

    vxtest::EmulatedOrvantisDevice rig;
    vxtest::TempDir dir{"vx-panel-params"};
    vxtest::SteppedUiClock clock;
    orvantis::viewer_model viewer{clock};
    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<device_model> model;
    subdevice_model* light = nullptr;
    subdevice_model* left_ir = nullptr;
    std::optional<std::string> chosen;
    std::vector<DialogCall> dialogs;
};

TEST_F(ParametersThroughPanel, SavedValuesComeBackIntoCameraAndPanel) {
    ASSERT_NO_FATAL_FAILURE(set_in_panel(kSaved));

    std::string message = "kept";
    chosen = (dir.path() / "panel-set").string();
    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_SAVE_TO_FILE, message)) << message;
    EXPECT_EQ("kept", message);
    const std::string saved = (dir.path() / "panel-set.json").string();
    ASSERT_TRUE(std::filesystem::exists(saved));
    const std::string document = vxtest::readFile(saved);
    EXPECT_EQ("1234", saved_value(document, 0x1301)) << document;
    EXPECT_EQ("true", saved_value(document, 0x4302)) << document;
    EXPECT_EQ("180", saved_value(document, 0x1500)) << document;

    ASSERT_NO_FATAL_FAILURE(set_in_panel(kChanged));
    expect_panel(kChanged);

    mark_rows();
    chosen = saved;
    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_LOAD_FROM_FILE, message)) << message;
    EXPECT_EQ("kept", message);
    expect_camera(kSaved);
    EXPECT_TRUE(rows_refreshed());
    expect_panel(kSaved);
    EXPECT_EQ((std::vector<DialogCall>{{kParameterDialogSave, "Orvantis D1-P"}, {kParameterDialogOpen, ""}}), dialogs);

    // Drawn again, the rows keep the loaded values, also the laser power
    // row that takes the device's own copy between reads.
    for (auto [sub, option] : rows()) row(*sub, option);
    expect_panel(kSaved);
}

TEST_F(ParametersThroughPanel, CancelledDialogWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(set_in_panel(kChanged));
    const struct {
        int action;
        int dialog_mode;
    } cases[] = {{DEV_PARAMETERS_SAVE_TO_FILE, kParameterDialogSave},
                 {DEV_PARAMETERS_LOAD_FROM_FILE, kParameterDialogOpen}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        dialogs.clear();
        mark_rows();
        chosen.reset();
        std::string message = "kept";
        EXPECT_EQ(kParameterActionCancelled, run(c.action, message));
        EXPECT_EQ("kept", message);
        ASSERT_EQ(1u, dialogs.size());
        EXPECT_EQ(c.dialog_mode, dialogs[0].mode);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file written";
        EXPECT_FALSE(rows_refreshed());
        expect_camera(kChanged);
    }
}

TEST_F(ParametersThroughPanel, FailingLoadReportsWhyAndLeavesThePanel) {
    ASSERT_NO_FATAL_FAILURE(set_in_panel(kChanged));
    const std::string exposure_as_bool = R"({"component": [{"id": "0x00040000", "desc": "leftir", "feature": [
        {"name": "exposure", "id": "0x00001301", "value": true}]}]})";
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"not json", "{\"component\": [", "Incorrect json file."},
        {"refused feature", exposure_as_bool, "Err feat info:\n     comp: 00040000, feat: 00001301\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path() / (std::string(c.name) + ".json")).string();
        std::ofstream(path) << c.text;
        mark_rows();
        chosen = path;
        std::string message = "kept";
        EXPECT_EQ(kParameterActionFailed, run(DEV_PARAMETERS_LOAD_FROM_FILE, message));
        EXPECT_EQ(c.message, message);
        EXPECT_FALSE(rows_refreshed());
        expect_camera(kChanged);
        expect_panel(kChanged);
    }
}

}  // namespace
