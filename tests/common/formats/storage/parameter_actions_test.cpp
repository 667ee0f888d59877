// The device's parameter actions without a camera: a device made from a
// missing record file gets an in-memory camera as its feature seam, a fixed
// clock, and stubbed file dialogs and panel refresh.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FeatureStore.h"
#include "TempDir.h"
#include "cam_storage_block.h"
#include "qx_device.h"

namespace st = orvantis::storage;

namespace {

constexpr uint32_t kDepth = 0x00010000;
constexpr uint32_t kExposure = 0x1001;  // an integer feature
constexpr uint32_t kLaser = 0x3005;     // an enumeration feature
constexpr uint32_t kBlockSize = 1024;
// With a fixed clock, documents built at different moments of a test carry the same timestamp and
// can be compared as whole texts.
constexpr std::time_t kClock = 1767322800;

// The library runs while devices live, as in the viewer.
struct StartedSdk {
    StartedSdk() { EXPECT_EQ(QXInitLib(), QX_SUCCESS); }
    ~StartedSdk() { QXDeinitLib(); }
    StartedSdk(const StartedSdk&) = delete;
    StartedSdk& operator=(const StartedSdk&) = delete;
};

// One file dialog the device asked for.
struct DialogCall {
    int mode;
    std::string description, pattern, defaultName;
    // The defaulted comparison covers the four fields and lets the tests compare whole lists of
    // calls with EXPECT_EQ.
    bool operator==(const DialogCall&) const = default;
};

// Tests steer the device through chosen and read back what it did from store, dialogs and
// refreshed. The hooks capture this, so they work on the members of the running test.
class ParameterActions : public ::testing::Test {
protected:
    ParameterActions() : device(dir.file("missing.bag")) {
        std::strcpy(device.base_info.id, "SN-77");
        std::strcpy(device.base_info.modelName, "OV-D1");
        // Calls on a feature that was not added answer with this status, as a camera lacking the
        // feature would.
        store->missingStatus = QX_ERR_NOT_IMPLEMENTED;
        store->addByteArray(st::kStorageComponent, st::kParameterBlockFeature, kBlockSize);
        store->add(kDepth, kExposure, "Exposure");
        store->add(kDepth, kLaser, "Laser");
        device.feature_seam = store;
        device.parameter_clock = [] { return kClock; };
        // Records the request and answers with chosen as it stands at that moment, so a test must
        // set chosen before it runs the action. An empty optional plays the cancelled dialog.
        device.parameter_hooks.file_dialog = [this](int mode, const std::string& description,
                                                    const std::string& pattern, const std::string& name) {
            dialogs.push_back({mode, description, pattern, name});
            return chosen;
        };
        // Keeps the model pointer of each refresh, so a test can check both how often the panel
        // was refreshed and that it was the one passed to run.
        device.parameter_hooks.refresh_panel = [this](void* model, std::string&) { refreshed.push_back(model); };
    }

    // Writes a feature as the option widgets do: to the camera and the cache.
    void written(uint32_t component, uint32_t feature, int32_t value) {
        // The camera is written first, so a refused value does not reach the cache. ASSERT_EQ
        // leaves only this helper, not the test that called it.
        ASSERT_EQ(QX_SUCCESS, store->SetInt(component, feature, value));
        // The cache entry holds a 32-bit word. The cast keeps the bits of a negative value, so -1
        // is stored as 0xFFFFFFFF.
        device.update_configs(orvantis::word_config(component, feature, static_cast<uint32_t>(value)));
    }

    int run(int action, std::string& message) { return device.parameters_config(&panel, action, message); }

    // Declaration order matters here: sdk starts the library before device exists and stops it
    // after device is gone, and the constructor needs dir for the path it gives to device.
    StartedSdk sdk;
    vxtest::TempDir dir{"vx-params"};
    OrvantisDevice device;
    std::shared_ptr<vxtest::FeatureStore> store = std::make_shared<vxtest::FeatureStore>();
    int panel = 0;  // stands in for the panel model
    // Empty at the start, so a dialog counts as cancelled until a test sets a path.
    std::optional<std::string> chosen;
    std::vector<DialogCall> dialogs;
    std::vector<void*> refreshed;
};

// The suggested name is the modelName the fixture gives the device. The open dialog below suggests
// none.
const DialogCall kSaveDialog{2, "Orvantis camera configurations (JSON)", "*.json", "OV-D1"};
const DialogCall kOpenDialog{1, "orvantis-cfg", "*.json", ""};

}  // namespace

// Action 1 stores the current parameters; action 4 copies them to a file in
// their storage form, ".json" appended to the chosen name.
TEST_F(ParameterActions, WriteToCameraThenCopyToFileGivesTheStorageForm) {
    written(kDepth, kExposure, 40);
    std::string message = "kept";
    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_WRITE_TO_STORAGE, message));
    // Set only now because action 1 asks for no path, which the single dialog recorded below
    // confirms.
    chosen = dir.file("copy.json");
    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_STORAGE_TO_FILE, message));
    EXPECT_EQ("kept", message);
    EXPECT_EQ(std::vector<DialogCall>{kSaveDialog}, dialogs);
    EXPECT_FALSE(dir.exists("copy.json"));

    // The document in the block was built earlier, by action 1. Building it again gives the same
    // text because neither the cache nor the fixed clock has changed in between.
    const std::string storageForm = orvantis::params::build_document(
        *store, device.config_cache, device.document_identity(), orvantis::params::document_form::storage);
    EXPECT_EQ(storageForm, dir.read("copy.json.json"));
    // Neither storing the parameters nor copying them to a file changes a camera feature, and
    // neither refreshes the panel.
    EXPECT_TRUE(refreshed.empty());
}

// After the erase, both readers find an empty block; applying still
// refreshes the panel.
TEST_F(ParameterActions, EraseLeavesAnEmptyBlock) {
    // Stores a real block first, so that the zeros checked below are the work of the erase and not
    // the initial state.
    written(kDepth, kExposure, 40);
    std::string message;
    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_WRITE_TO_STORAGE, message));
    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_ERASE_STORAGE, message));
    // bytes returns an optional, which equals the vector only if the block exists. The erased
    // block keeps its full size of 1024 bytes.
    EXPECT_EQ(std::vector<uint8_t>(kBlockSize, 0), store->bytes(st::kStorageComponent, st::kParameterBlockFeature));

    chosen = dir.file("copy");
    EXPECT_EQ(kParameterActionFailed, run(DEV_PARAMETERS_STORAGE_TO_FILE, message));
    EXPECT_EQ(st::kMsgEmptyBlock, message);
    EXPECT_FALSE(dir.exists("copy.json"));
    // Cleared so that the second reader has to set the message itself.
    message.clear();
    EXPECT_EQ(kParameterActionFailed, run(DEV_PARAMETERS_LOAD_FROM_STORAGE, message));
    EXPECT_EQ(st::kMsgEmptyBlock, message);
    // Exactly one refresh, from action 5. The write, the erase and the failed copy before it added
    // none.
    EXPECT_EQ(std::vector<void*>{&panel}, refreshed);
}

// A parameter file copied into the camera (action 3) is applied from there
// (action 5): its features reach the camera and the feature-write cache.
TEST_F(ParameterActions, FileCopiedIntoTheCameraIsAppliedFromIt) {
    dir.write("set.json",
              "{\"component\": [{\"id\": \"0x00010000\", \"desc\": \"depth\", \"feature\": ["
              "{\"name\": \"Exposure\", \"id\": \"0x00001001\", \"value\": 77},"
              "{\"name\": \"Laser\", \"id\": \"0x00003005\", \"value\": 2}]}]}");
    chosen = dir.file("set.json");
    std::string message = "kept";
    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_FILE_TO_STORAGE, message));
    EXPECT_EQ(std::vector<DialogCall>{kOpenDialog}, dialogs);
    EXPECT_FALSE(store->intValue(kDepth, kExposure).has_value()) << "copied, not applied";

    ASSERT_EQ(kParameterActionDone, run(DEV_PARAMETERS_LOAD_FROM_STORAGE, message));
    EXPECT_EQ("kept", message);
    EXPECT_EQ(77, store->intValue(kDepth, kExposure));
    EXPECT_EQ(2, store->intValue(kDepth, kLaser));
    // The entries follow the order of the features in the file, so Exposure comes first. The size
    // is asserted because the next line reads element 0.
    ASSERT_EQ(2u, device.config_cache.size());
    EXPECT_EQ(kExposure, device.config_cache[0].feature);
    EXPECT_EQ(std::vector<void*>{&panel}, refreshed);
}

// Action 5 on a camera without the storage component.
TEST_F(ParameterActions, ApplyWithoutStorageComponentFails) {
    // A fresh store has no features, and its missingStatus is left at the default. The fixture's
    // own store is no longer used by the device.
    device.feature_seam = std::make_shared<vxtest::FeatureStore>();
    std::string message;
    EXPECT_EQ(kParameterActionFailed, run(DEV_PARAMETERS_LOAD_FROM_STORAGE, message));
    EXPECT_EQ(st::kMsgNoStorage, message);
    // Action 5 refreshes the panel even when it fails, unlike a failed load from a file in
    // DialogsAndResults.
    EXPECT_EQ(std::vector<void*>{&panel}, refreshed);
}

// What each dialog action answers for a chosen path, a cancelled dialog and
// a missing dialog; a value outside the actions does nothing.
TEST_F(ParameterActions, DialogsAndResults) {
    dir.write("name.json", "{\"component\": []}");
    dir.write("bad.json", "{");
    // Gives the cache an entry, so the save below has a feature to write out.
    written(kDepth, kExposure, 40);
    // A copy taken before any action runs, to be compared with the block after the table and again
    // at the end.
    const std::vector<uint8_t> block = *store->bytes(st::kStorageComponent, st::kParameterBlockFeature);

    struct Case {
        const char* name;
        int action;
        std::optional<std::string> chosen;
        int result;
        const char* message;  // null: left as it was
        DialogCall dialog;
        bool refreshed;
    };
    // The cases run in order on one device and share its folder. Only the successful load
    // refreshes the panel: a cancelled or failed load does not, and neither do the saves and
    // copies.
    const Case cases[] = {
        {"save", DEV_PARAMETERS_SAVE_TO_FILE, dir.file("saved.json"), kParameterActionDone, nullptr, kSaveDialog,
         false},
        {"save cancelled", DEV_PARAMETERS_SAVE_TO_FILE, std::nullopt, kParameterActionCancelled, nullptr, kSaveDialog,
         false},
        {"copy to file cancelled", DEV_PARAMETERS_STORAGE_TO_FILE, std::nullopt, kParameterActionCancelled, nullptr,
         kSaveDialog, false},
        {"load", DEV_PARAMETERS_LOAD_FROM_FILE, dir.file("name.json"), kParameterActionDone, nullptr, kOpenDialog,
         true},
        {"load of a broken file", DEV_PARAMETERS_LOAD_FROM_FILE, dir.file("bad.json"), kParameterActionFailed,
         "Incorrect json file.", kOpenDialog, false},
        {"load cancelled", DEV_PARAMETERS_LOAD_FROM_FILE, std::nullopt, kParameterActionCancelled, nullptr, kOpenDialog,
         false},
        {"copy a broken file", DEV_PARAMETERS_FILE_TO_STORAGE, dir.file("bad.json"), kParameterActionFailed,
         st::kMsgIncorrectJsonFile, kOpenDialog, false},
        {"copy cancelled", DEV_PARAMETERS_FILE_TO_STORAGE, std::nullopt, kParameterActionCancelled, nullptr,
         kOpenDialog, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chosen = c.chosen;
        // The records are emptied for each case, because the checks below compare the whole list
        // and expect exactly one dialog.
        dialogs.clear();
        refreshed.clear();
        std::string message = "kept";
        EXPECT_EQ(c.result, run(c.action, message));
        EXPECT_EQ(c.message != nullptr ? c.message : "kept", message);
        EXPECT_EQ(std::vector<DialogCall>{c.dialog}, dialogs);
        EXPECT_EQ(c.refreshed, !refreshed.empty());
    }
    EXPECT_TRUE(dir.exists("saved.json.json")) << "\".json\" is appended also to a name ending in it";
    EXPECT_FALSE(dir.exists("saved.json"));
    // The cancelled and the refused copy into the camera both end before a write, and saving to or
    // loading from a file does not involve the block.
    EXPECT_EQ(block, store->bytes(st::kStorageComponent, st::kParameterBlockFeature)) << "the block untouched";

    // An unknown value answers Done, not Failed, and leaves the message alone, so a caller cannot
    // tell it from an action that succeeded.
    for (int action : {-1, 7}) {
        std::string message = "kept";
        EXPECT_EQ(kParameterActionDone, run(action, message)) << action;
        EXPECT_EQ("kept", message);
    }

    // Without the hook, the four actions that need a path fail with one common message, which is
    // different from the Cancelled result of an empty answer.
    device.parameter_hooks.file_dialog = nullptr;
    dialogs.clear();
    refreshed.clear();
    for (int action : {DEV_PARAMETERS_SAVE_TO_FILE, DEV_PARAMETERS_LOAD_FROM_FILE, DEV_PARAMETERS_FILE_TO_STORAGE,
                       DEV_PARAMETERS_STORAGE_TO_FILE}) {
        std::string message;
        EXPECT_EQ(kParameterActionFailed, run(action, message)) << action;
        EXPECT_EQ("No file dialog is available.", message);
    }
    EXPECT_TRUE(dialogs.empty());
    // A load from a file that gets no path does not refresh the panel either.
    EXPECT_TRUE(refreshed.empty());
    EXPECT_EQ(block, store->bytes(st::kStorageComponent, st::kParameterBlockFeature));
}
