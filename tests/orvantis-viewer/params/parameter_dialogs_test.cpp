// The viewer's file dialog for the parameter actions, through a stand-in
// zenity: the arguments it is started with (mode, filter, proposed name),
// the chosen path handed back or nothing on cancel, and a camera the
// device refresh opens saving its parameters where the dialog said.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "FakeZenity.h"
#include "QXApiAdapter.h"
#include "ScriptedDetector.h"
#include "TempDir.h"
#include "config_file.h"
#include "device_list.h"
#include "device_model.h"
#include "parameter_actions.h"
#include "parameter_dialogs.h"
#include "qx_device.h"
#include "viewer_model.h"

namespace {

// Checks the parameter file dialog at two levels. The first tests call show_parameter_file_dialog
// directly and compare the arguments a fake zenity received and the path that came back. The
// fixture then reaches the dialog through a camera: an emulator is started, its record is read
// through the SDK, a scripted detector publishes it, refresh_devices opens it, and
// parameters_config on that device raises the dialog. The SDK has to be running before the camera
// is opened and must outlive the devices.
constexpr const char* kSaveDescription = "Orvantis camera configurations (JSON)";
constexpr const char* kOpenDescription = "orvantis-cfg";
constexpr const char* kPattern = "*.json";
constexpr int kZenityChosen = 0;
constexpr int kZenityCancelled = 1;
// With "1" under this key refresh_devices opens a found camera by itself, which is how the fixture
// gets its device.
constexpr const char* kAutoShowKey = "viewer_model.auto_show_device";
constexpr const char* kDpbInterface = "usb-dpb";
constexpr int kSdkConsoleOff = 7;

// The settings file lives in a home folder of the test run's own.
class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        m_home = std::make_unique<vxtest::TempDir>("vx-params-home");
        ::setenv("HOME", m_home->path().c_str(), 1);
    }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<vxtest::TempDir> m_home;
};
// Registered during static initialization, ahead of RUN_ALL_TESTS, so HOME is redirected before
// the first test runs. GoogleTest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

TEST(ParameterFileDialog, StartsZenityWithTheFilterAndProposedNameAndReturnsTheAnswer) {
    struct Case {
        const char* what;
        // 2 asks for a save dialog and 1 for an open one, as the expected argument lists show.
        int mode;
        const char* description;
        const char* name;
        int status;
        const char* answer;
        std::vector<std::string> argv;
        std::optional<std::string> chosen;
    };
    // The first answer has no extension and comes back as it stands, so adding ".json" is not this
    // function's work. The second row's empty name drops --filename altogether instead of passing
    // it empty. The third sends the arguments of a normal save, but status 1 turns the result into
    // no path.
    const std::vector<Case> cases = {
        {"save with the model as the name",
         2,
         kSaveDescription,
         "Orvantis G1",
         kZenityChosen,
         "/data/g1-set",
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save File", "--filename=Orvantis G1",
          "--file-filter=Orvantis camera configurations (JSON) | *.json"},
         "/data/g1-set"},
        {"open without a name",
         1,
         kOpenDescription,
         "",
         kZenityChosen,
         "/data/in.json",
         {"--file-selection", "--title=Open File", "--file-filter=orvantis-cfg | *.json"},
         "/data/in.json"},
        {"cancelled save",
         2,
         kSaveDescription,
         "G1",
         kZenityCancelled,
         "",
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save File", "--filename=G1",
          "--file-filter=Orvantis camera configurations (JSON) | *.json"},
         std::nullopt},
    };
    vxtest::FakeZenity zenity;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zenity.answer(c.status, c.answer);
        const std::optional<std::string> chosen =
            orvantis::show_parameter_file_dialog(c.mode, c.description, kPattern, c.name);
        // Fatal, because without a run there is no argument list to compare.
        ASSERT_TRUE(zenity.ran());
        EXPECT_EQ(zenity.argv(), c.argv);
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST(ParameterFileDialog, NoZenityGivesNoPath) {
    vxtest::FakeZenity missing(false);
    EXPECT_EQ(orvantis::show_parameter_file_dialog(2, kSaveDescription, kPattern, "G1"), std::nullopt);
}

// A camera the device refresh opens carries the dialog: Save asks with the
// device's model name and writes the chosen path with ".json" appended;
// cancelling writes nothing.
class ParameterDialogsOnAnOpenedCamera : public ::testing::Test {
protected:
    // Each step feeds the next: the emulator's address opens the camera, the open handle yields
    // its record, and the record is what the published cycle carries. A fatal failure here skips
    // the test body, but TearDown still runs.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_emulator.start({"--serial", "PRM-DLG-1"}, error)) << error;
        ASSERT_EQ(QXAdapterInitLib(), QX_SUCCESS);
        // Set only after a successful init, so TearDown does not shut down a library that never
        // started.
        m_sdkStarted = true;
        QXSetLogLevel(kSdkConsoleOff);
        orvantis::config_file::instance().set(kAutoShowKey, "1");

        QX_INTERFACE_HANDLE iface = nullptr;
        ASSERT_EQ(QXAdapterOpenInterface(kDpbInterface, &iface), QX_SUCCESS);
        QX_DEV_HANDLE device = nullptr;
        ASSERT_EQ(QXAdapterOpenDeviceWithIP(iface, m_emulator.address().c_str(), &device), QX_SUCCESS);
        QX_DEVICE_BASE_INFO info{};
        EXPECT_EQ(QXAdapterGetDeviceInfo(device, &info), QX_SUCCESS);
        // The probing handle is released before the refresh opens the camera for itself; only the
        // copied info is carried on.
        QXAdapterCloseDevice(device, false);
        QXAdapterCloseInterface(iface);

        orvantis::QX_DEVICE_INFO record;
        record.base_info = info;
        m_detector.publish({record});
        // The final false lets the refresh open the device without building a model for it.
        refresh_devices(m_detector, m_devices, m_names, m_models, m_viewer, m_error, false);
        ASSERT_EQ(m_devices.size(), 1u);
    }

    // Models hold plain pointers to devices, so they go first; the devices go before the library
    // they were opened through.
    void TearDown() override {
        m_models.clear();
        m_devices.clear();
        if (m_sdkStarted) QXAdapterDeinitLib();
    }

    OrvantisDevice& device() { return *m_devices.front(); }

    vxtest::EmulatorProcess m_emulator;  // stopped last
    bool m_sdkStarted = false;
    vxtest::ScriptedDetector m_detector;
    orvantis::viewer_model m_viewer;
    std::string m_error;
    std::vector<orvantis::QX_DEVICE_INFO> m_names;
    device_list m_devices;
    orvantis::device_models_list m_models;
};

TEST_F(ParameterDialogsOnAnOpenedCamera, SaveWritesTheChosenPathWithJsonAppended) {
    // The hook was put there by the refresh that opened the camera, not by this test.
    ASSERT_TRUE(device().parameter_hooks.file_dialog);
    vxtest::TempDir dir("vx-params-save");
    vxtest::FakeZenity zenity;
    zenity.answer(kZenityChosen, dir.file("camera-set"));

    // A marker value: a successful save must leave the message alone, so a write to it would show.
    std::string message = "untouched";
    EXPECT_EQ(device().parameters_config(nullptr, DEV_PARAMETERS_SAVE_TO_FILE, message), kParameterActionDone)
        << message;
    EXPECT_EQ(message, "untouched");

    const std::vector<std::string> args = zenity.argv();
    const QX_DEVICE_BASE_INFO info = device().get_info();
    // Bounded by the array size, so a name that fills the array without a terminating zero is not
    // read past its end.
    const std::string model(info.modelName, strnlen(info.modelName, sizeof info.modelName));
    EXPECT_NE(std::find(args.begin(), args.end(), "--filename=" + model), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--file-filter=" + std::string(kSaveDescription) + " | " + kPattern),
              args.end());
    // The dialog answered "camera-set"; the only file expected is "camera-set.json", with nothing
    // left under the bare name.
    ASSERT_TRUE(dir.exists("camera-set.json"));
    EXPECT_FALSE(dir.exists("camera-set"));
    const std::string text = dir.read("camera-set.json");
    EXPECT_TRUE(OrvantisDevice::isValidJsonString(text.c_str())) << text;
    // The serial was given to the emulator in SetUp, so finding it ties the saved text to that
    // camera.
    EXPECT_NE(text.find("\"sn\": \"PRM-DLG-1\""), std::string::npos) << text;
}

TEST_F(ParameterDialogsOnAnOpenedCamera, CancellingTheOpenDialogLeavesMessageAndCameraAlone) {
    vxtest::FakeZenity zenity;
    zenity.answer(kZenityCancelled, "");
    std::string message = "untouched";
    // Loading a file into storage raises the open dialog, and a cancel has a result code of its
    // own, apart from done.
    EXPECT_EQ(device().parameters_config(nullptr, DEV_PARAMETERS_FILE_TO_STORAGE, message), kParameterActionCancelled);
    EXPECT_EQ(message, "untouched");
    const std::vector<std::string> args = zenity.argv();
    EXPECT_NE(std::find(args.begin(), args.end(), "--title=Open File"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--file-filter=orvantis-cfg | *.json"), args.end());
}

}  // namespace
