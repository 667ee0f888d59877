// Parameter files of a device: saving its feature-write cache and applying
// a file to its camera, on a device without a camera whose feature calls go
// to an in-memory store.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FeatureStore.h"
#include "ParametersParse.h"
#include "TempDir.h"
#include "qx_device.h"

namespace params = orvantis::params;

namespace {

constexpr uint32_t kDepth = 0x10000u;
// The device reads its time from parameter_clock, which the fixture pins to this value. An
// expected document can then be built with the same timestamp and compared byte for byte.
constexpr std::time_t kSavedAt = 1'800'000'000;

// The library runs while devices live, as in the viewer.
struct StartedSdk {
    // A constructor cannot use ASSERT_EQ, because that macro returns from the function, so a
    // failed start is recorded and the test goes on.
    StartedSdk() { EXPECT_EQ(QXInitLib(), QX_SUCCESS); }
    ~StartedSdk() { QXDeinitLib(); }
    // A copy would run QXDeinitLib a second time when it is destroyed.
    StartedSdk(const StartedSdk&) = delete;
    StartedSdk& operator=(const StartedSdk&) = delete;
};

class ParameterFiles : public ::testing::Test {
protected:
    ParameterFiles() : device(dir.file("missing.bag")) {
        std::strcpy(device.base_info.id, "SN-77");
        std::strcpy(device.base_info.modelName, "OV-D1");
        device.lib_version.major = 1;
        device.lib_version.minor = 2;
        device.lib_version.patch = 3;
        device.parameter_clock = [] { return kSavedAt; };
        // The member initialisers have all run before this body starts, so store exists here
        // although it is declared after device.
        device.feature_seam = store;
        store->add(kDepth, 0x1001, "Exposure");
        store->add(kDepth, 0x4001, "Laser");
    }

    // The directory iterator gives names in no fixed order, so compare the result directly only
    // when at most one name is expected.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The order of these members matters. The library starts before device is built and stops
    // after device is destroyed, and dir must exist before device because the constructor takes
    // the file path from it.
    StartedSdk sdk;
    vxtest::TempDir dir{"vx-params"};
    OrvantisDevice device;
    std::shared_ptr<vxtest::FeatureStore> store = std::make_shared<vxtest::FeatureStore>();
    // A marker text: a call that succeeds must leave it as it is, which shows that message is
    // written on failure only.
    std::string message = "untouched";
};

}  // namespace

TEST_F(ParameterFiles, SavedFileIsTheFileFormOfTheCache) {
    device.config_cache = {orvantis::word_config(kDepth, 0x1001, 9)};
    const std::string path = dir.file("cam.json");
    ASSERT_TRUE(device.dump_configs(path, message));
    EXPECT_EQ(message, "untouched");
    // The version text joins the three lib_version numbers set by the fixture, so 1, 2 and 3 give
    // "1.2.3".
    const params::document_identity identity{"OV-D1", "SN-77", "1.2.3", params::document_timestamp(kSavedAt)};
    EXPECT_EQ(dir.read("cam.json"),
              params::build_document(*store, device.config_cache, identity, params::document_form::file));
}

TEST_F(ParameterFiles, SaveIntoMissingFolderFailsWithOpenMessage) {
    const std::string path = dir.file("no/cam.json");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(device.dump_configs(path, message));
    // The same text goes to the console with a line break and to the caller without one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fail to open file: " + path + "\n");
    EXPECT_EQ(message, "Fail to open file: " + path);
}

// A save that cannot be completed (here: the file size limit) keeps the old
// file as it was and leaves no temporary behind.
TEST_F(ParameterFiles, FailedWriteKeepsTheOldFile) {
    const std::string path = dir.file("cam.json");
    dir.write("cam.json", "old content\n");
    // The size limit and the ignored signal apply to a whole process, so the save runs in a child
    // and the test process keeps its own settings.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{100, 100};  // smaller than any document
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
        // fails with an error that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        std::string reason;
        const bool saved = setrlimit(RLIMIT_FSIZE, &limit) == 0 && device.dump_configs(path, reason);
        // _exit skips the destructors and exit handlers, so the child does not tear down the
        // fixture it shares with the parent. The conditional binds weaker than &&, so the exit
        // code is 0 only if the save failed and gave the expected message.
        _exit(!saved && reason == "Fail to write file: " + path ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success or another message";
    EXPECT_EQ(dir.read("cam.json"), "old content\n");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"cam.json"});
}

TEST_F(ParameterFiles, LoadRefusesWhatIsNotOneJsonValue) {
    // Text after the value, a comment and an empty file are not one JSON value. "null" does parse,
    // but is refused with the same message.
    const struct {
        const char* name;
        const char* text;
    } files[] = {{"trailing.json", R"({"component": []} x)"},
                 {"comment.json", "// c\n{\"component\": []}"},
                 {"null.json", "null"},
                 {"empty.json", ""}};
    for (const auto& file : files) {
        dir.write(file.name, file.text);
        message.clear();
        EXPECT_FALSE(device.load_configs(dir.file(file.name), message)) << file.name;
        EXPECT_EQ(message, "Incorrect json file.") << file.name;
    }
    EXPECT_FALSE(device.load_configs(dir.file("absent.json"), message));
    EXPECT_EQ(message, "Incorrect json file.");
    EXPECT_TRUE(store->writes.empty());
}

TEST_F(ParameterFiles, LoadWritesTheCameraAndReportsWhatWasLeft) {
    dir.write("cam.json", R"({"component": [{"id": "0x00010000", "desc": "depth", "feature": [
        {"name": "Exposure", "id": "0x00001001", "value": 12},
        {"name": "Laser", "id": "0x00004001", "value": 1}]}]})");
    testing::internal::CaptureStdout();
    // The result is false although Exposure was written: one refused feature is enough, and it
    // does not stop or undo the others. Laser is refused for the number 1, while the JSON value
    // true is accepted for the same feature in DeviceMembersWriteThroughItsSeam.
    EXPECT_FALSE(device.load_configs(dir.file("cam.json"), message));
    // The console line prints the ids without padding, as in 0x10000, while the message pads them
    // to eight digits, as in 00010000.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "comp id: 0x10000  feat id: 0x4001 write err : -1001\n");
    EXPECT_EQ(message, "Err feat info:\n     comp: 00010000, feat: 00004001\n");
    EXPECT_EQ(store->intValue(kDepth, 0x1001), 12);
    ASSERT_EQ(device.config_cache.size(), 1u) << "what succeeded joins the cache";

    // Saved and loaded again: everything goes through, the message stays.
    ASSERT_TRUE(device.dump_configs(dir.file("again.json"), message));
    message = "untouched";
    EXPECT_TRUE(device.load_configs(dir.file("again.json"), message));
    EXPECT_EQ(message, "untouched");
    // Each load wrote Exposure once. The refused Laser value is not among the writes, and it never
    // joined the cache, so again.json does not contain it.
    EXPECT_EQ(store->writes.size(), 2u);
}

TEST_F(ParameterFiles, DeviceMembersWriteThroughItsSeam) {
    std::vector<ErrFeatInfo> failed;
    // The name is empty and the component id has no leading zeros, so the feature is found by the
    // numeric value of its ids.
    EXPECT_TRUE(device.Json_parse(nullptr,
                                  R"({"component": [{"id": "0x10000", "desc": "depth", "feature": [
                                      {"name": "", "id": "0x4001", "value": true}]}]})",
                                  failed));
    EXPECT_EQ(store->boolValue(kDepth, 0x4001), true);
    rapidjson::Document value;
    value.Parse("-3");
    EXPECT_EQ(device.Device_write_feature(nullptr, kDepth, 0x1001, value), 0);
    EXPECT_EQ(store->intValue(kDepth, 0x1001), -3);
    // One entry comes from Json_parse and one from Device_write_feature: both paths record what
    // they wrote.
    EXPECT_EQ(device.config_cache.size(), 2u);
}
