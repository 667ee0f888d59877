// The settings store under several threads, and the process-wide store in
// the home folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "config_file.h"

namespace {

// Four writers with 20 keys each, and no key shared between two of them, so the final content is
// known however the threads interleave: 80 keys with fixed values.
TEST(ThreadedConfig, ConcurrentWritersLeaveAParseableFileHoldingEveryKey) {
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 20;
    vxtest::TempDir dir("settings-threads");
    orvantis::config_file config(dir.file("config.json"));
    // Set before the threads start, so each reader finds a default, and the value must stay false
    // throughout.
    config.set_default("viewer_model.auto_show_device", false);

    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        // The store is shared by reference, while t is copied, because the loop changes it while
        // the threads run.
        threads.emplace_back([&config, t] {
            for (int k = 0; k < kKeysEach; ++k) {
                const std::string key = "writer" + std::to_string(t) + ".key" + std::to_string(k);
                // Each set saves the whole store, so the writers compete for the same file 80
                // times.
                config.set(key, k);
                // A reader among the writers, as the loader thread is.
                EXPECT_FALSE(static_cast<bool>(config.get("viewer_model.auto_show_device")));
                // A thread must see its own key as soon as set returns.
                EXPECT_TRUE(config.contains(key));
            }
        });
    }
    // All writers have to be finished before the file is read and the store goes out of scope.
    for (auto& t : threads) t.join();

    // Parsing throws on text mixed from two saves, which fails the test.
    const nlohmann::json saved = nlohmann::json::parse(dir.read("config.json"));
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(kWriters * kKeysEach));
    for (int t = 0; t < kWriters; ++t) {
        for (int k = 0; k < kKeysEach; ++k) {
            const std::string key = "writer" + std::to_string(t) + ".key" + std::to_string(k);
            ASSERT_TRUE(saved.contains(key)) << key;
            // The integers are stored as text, so key 7 holds "7" and not the number.
            EXPECT_EQ(saved[key], std::to_string(k)) << key;
        }
    }
    EXPECT_FALSE(dir.exists("config.json.tmp"));
}

// The only test in this program that touches the process-wide store: it is
// bound to the first HOME it sees.
TEST(SettingsInstance, TheStoreLivesInTheHomeFolderAndTakesTheDefaults) {
    vxtest::TempDir home("settings-home");
    // HOME has to point to the temporary folder, with the file already in it, before instance() is
    // first called below. Otherwise the store would bind to another folder or miss the value.
    const vxtest::ScopedEnv homeEnv("HOME", home.path().string());
    home.write(".orvantis-config.json", R"({"performance.vsync": "0"})");

    orvantis::config_file& config = orvantis::config_file::instance();
    EXPECT_EQ(&config, &orvantis::config_file::instance());
    EXPECT_EQ(config.path(), home.file(".orvantis-config.json"));
    EXPECT_EQ(config.get("performance.vsync"), "0");

    // No GL context is current here: the GL strings read as empty.
    orvantis::prepare_config_file();
    const std::string documents = home.path().string() + "/Documents/";
    // With empty GL strings the last entries follow the cautious side of gl_rule: font_oversample
    // is 1 and both glsl settings are off.
    const std::pair<const char*, std::string> defaults[] = {
        {"window.is_fullscreen", "0"},
        {"window.saved_pos", "0"},
        {"window.saved_size", "0"},
        {"viewer_model.log_filename", documents + "liborvantis.log"},
        {"viewer_model.log_to_console", "1"},
        {"viewer_model.log_to_file", "0"},
        {"viewer_model.log_severity", "2"},
        {"record.compression", "2"},
        {"record.default_path", documents},
        {"record.file_save_mode", "1"},
        {"performance.show_fps", "0"},
        {"performance.vsync", "1"},
        {"viewer_model.auto_show_device", "0"},
        {"other.check_plan_for_quality", "1"},
        {"other.only_ir_for_quality", "0"},
        {"performance.font_oversample", "1"},
        {"performance.msaa", "0"},
        {"performance.msaa_samples", "2"},
        {"performance.glsl_for_processing", "0"},
        {"performance.glsl_for_rendering", "0"},
    };
    // The fallback "(none)" makes a default that was never registered show up as such in the
    // failure.
    for (const auto& [key, value] : defaults) EXPECT_EQ(config.get_default(key, "(none)"), value) << key;
    EXPECT_EQ(config.get("performance.vsync"), "0");  // the file's value wins

    config.set("window.saved_pos", true);
    // The save carries the value loaded from the file along with the new one, and none of the
    // defaults.
    EXPECT_EQ(home.read(".orvantis-config.json"),
              "{\n  \"performance.vsync\": \"0\",\n  \"window.saved_pos\": \"1\"\n}");
}

}  // namespace
