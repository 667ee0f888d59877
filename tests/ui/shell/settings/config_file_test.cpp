// The settings store: conversions, what a file loads, the exact text a save
// writes, the GL rule, and saves that fail half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "config_file.h"

namespace {

using Values = std::map<std::string, std::string>;

// A stored text with what it reads as: the flag is true for any integer other than zero.
struct ConversionCase {
    std::string text;
    bool asBool;
    int asInt;
};

// Reading skips leading blanks and stops at the first character that is no digit: "12abc" gives 12
// and "0x10" gives 0, because it stops at the x. Without a readable integer the result is 0, so
// even "true" reads as false.
TEST(Settings, ValuesReadAsTheirLeadingDecimalInteger) {
    const ConversionCase cases[] = {
        {"0", false, 0},   {"1", true, 1},        {"2", true, 2},     {"-3", true, -3}, {"true", false, 0},
        {"", false, 0},    {"12abc", true, 12},   {" 7", true, 7},    {"0x10", false, 0},
        {"99999999999", false, 0},  // beyond int: no integer read
    };
    for (const ConversionCase& c : cases) {
        const orvantis::config_value v(c.text);
        EXPECT_EQ(static_cast<bool>(v), c.asBool) << '"' << c.text << '"';
        EXPECT_EQ(static_cast<int>(v), c.asInt) << '"' << c.text << '"';
    }
}

// The values a fresh store reads from `text`, through equality with a store
// holding exactly `expected`.
struct LoadCase {
    const char* what;
    std::string text;
    Values expected;
};

TEST(Settings, LoadingKeepsTheStringMembersBeforeTheFirstFault) {
    const LoadCase cases[] = {
        {"strings", R"({"b.y": "2", "a.x": "1"})", {{"a.x", "1"}, {"b.y", "2"}}},
        {"a number stops the walk in key order",
         R"({"performance.vsync": 1, "zz.after": "9", "other.before": "3", "a.first": "1"})",
         {{"a.first", "1"}, {"other.before", "3"}}},
        {"null", "null", {}},
        {"an array", R"(["a", "b"])", {}},
        {"not JSON", R"({"a.x": "1",)", {}},
        {"empty file", "", {}},
    };
    for (const LoadCase& c : cases) {
        vxtest::TempDir dir("settings");
        dir.write("config.json", c.text);
        const orvantis::config_file loaded(dir.file("config.json"));
        // This store is bound to no path, so filling it through set touches no file in the folder.
        orvantis::config_file expected;
        for (const auto& [key, value] : c.expected) expected.set(key, value);
        EXPECT_TRUE(loaded == expected) << c.what;
        // Reads the values directly too, so the case does not rest on the equality operator alone.
        for (const auto& [key, value] : c.expected) EXPECT_EQ(loaded.get(key), value) << c.what << ": " << key;
    }
}

// Values and defaults are separate tables. contains looks at the values alone, get falls back from
// the value to the default and then to the caller's fallback or an empty text, and get_default
// never reports a set value.
TEST(Settings, AMissingFileLeavesTheDefaults) {
    vxtest::TempDir dir("settings");
    orvantis::config_file config(dir.file("missing.json"));
    config.set_default("viewer_model.log_severity", 2);
    EXPECT_FALSE(config.contains("viewer_model.log_severity"));
    EXPECT_EQ(config.get("viewer_model.log_severity"), "2");
    EXPECT_EQ(config.get("no.such.key"), "");
    EXPECT_EQ(config.get("no.such.key", "fallback"), "fallback");
    EXPECT_EQ(config.get_default("no.such.key", "fallback"), "fallback");
    // Neither opening the store nor setting a default creates the file.
    EXPECT_FALSE(dir.exists("missing.json"));

    config.set("viewer_model.log_severity", 0);
    EXPECT_TRUE(config.contains("viewer_model.log_severity"));
    EXPECT_EQ(config.get("viewer_model.log_severity", "fallback"), "0");
    EXPECT_EQ(config.get_default("viewer_model.log_severity", "fallback"), "2");
}

// The members come out in key order with two spaces of indent and no final newline. Values of any
// type are stored as text, true as "1" and false as "0", and quotes inside a text are escaped.
TEST(Settings, EverySetRewritesTheFileInItsExactForm) {
    vxtest::TempDir dir("settings");
    orvantis::config_file config(dir.file("config.json"));
    config.set_default("performance.vsync", true);  // defaults are never written
    config.set("window.width", 1280);
    config.set("window.maximized", false);
    // This key is accepted and readable but must be absent from the expected file text below.
    config.set("viewer_model.continue_with_ui_not_aligned", true);
    config.set("record.default_path", std::string("/home/me/Documents/\"rec\"/"));
    config.set("other.check_plan_for_quality", true);
    EXPECT_EQ(dir.read("config.json"),
              "{\n"
              "  \"other.check_plan_for_quality\": \"1\",\n"
              "  \"record.default_path\": \"/home/me/Documents/\\\"rec\\\"/\",\n"
              "  \"window.maximized\": \"0\",\n"
              "  \"window.width\": \"1280\"\n"
              "}");
    EXPECT_EQ(config.get("viewer_model.continue_with_ui_not_aligned"), "1");  // kept for the session
    EXPECT_FALSE(dir.exists("config.json.tmp"));

    // Read back, the store equals the one that wrote it, apart from the
    // session-only key.
    orvantis::config_file reread(dir.file("config.json"));
    // The session-only key is not in the file, so it has to be set again before the two stores can
    // be equal.
    reread.set("viewer_model.continue_with_ui_not_aligned", true);
    EXPECT_TRUE(reread == config);

    // A reset also saves at once, which leaves an empty object in the file and not the old values.
    config.reset();
    EXPECT_EQ(dir.read("config.json"), "{}");
}

// The target's earlier c.z is replaced and not merged. The copied default b.y can be read from the
// target but stays out of its file, as defaults do on any save.
TEST(Settings, AssignmentCopiesBothTablesAndSavesToItsOwnFile) {
    vxtest::TempDir dir("settings");
    orvantis::config_file source(dir.file("source.json"));
    source.set("a.x", "1");
    source.set_default("b.y", "2");
    orvantis::config_file target(dir.file("target.json"));
    target.set("c.z", "3");
    target = source;
    EXPECT_TRUE(target == source);
    EXPECT_EQ(target.get("b.y"), "2");
    EXPECT_EQ(dir.read("target.json"), "{\n  \"a.x\": \"1\"\n}");
}

// The folder does not exist, so the save behind this set cannot succeed. The caller gets no
// exception and the value stays readable.
TEST(Settings, AFailedSaveKeepsTheValuesInMemory) {
    vxtest::TempDir dir("settings");
    orvantis::config_file config(dir.file("no/such/folder/config.json"));
    config.set("window.width", 640);
    EXPECT_EQ(static_cast<int>(config.get("window.width")), 640);
}

struct GlCase {
    std::string vendor, version;
    orvantis::gl_defaults expected;
};

// The rule takes plain strings, so it can be tested without a GL context. "Mesa/X.org" reports
// version 4.5 and still gets the cautious values: a recent version does not make up for the
// vendor.
TEST(Settings, TheGlRuleWantsAKnownVendorAndNoOldVersion) {
    const GlCase cases[] = {
        {"NVIDIA Corporation", "4.5.0 NVIDIA 535.54", {2, true, true}},
        {"Intel", "4.6 (Core Profile) Mesa 23.2", {2, true, true}},
        {"ATI Technologies Inc.", "3.3", {2, true, true}},
        {"Mesa/X.org", "4.5 (Compatibility Profile) Mesa 22.3.6", {1, false, false}},
        {"Intel Open Source Technology Center", "1.2 Mesa", {1, false, false}},
        {"nvidia", "1.1", {1, false, false}},
        {"", "", {1, false, false}},  // no context
    };
    for (const GlCase& c : cases) {
        const orvantis::gl_defaults got = orvantis::gl_rule(c.vendor, c.version);
        EXPECT_EQ(got.font_oversample, c.expected.font_oversample) << c.vendor << " / " << c.version;
        EXPECT_EQ(got.glsl_for_processing, c.expected.glsl_for_processing) << c.vendor << " / " << c.version;
        EXPECT_EQ(got.glsl_for_rendering, c.expected.glsl_for_rendering) << c.vendor << " / " << c.version;
    }
}

// A save that runs into the file-size limit half-way (a full disk, or a
// crash while writing) leaves the previous file as it was.
TEST(Settings, ASaveCutShortLeavesTheOldFile) {
    vxtest::TempDir dir("settings");
    const std::string path = dir.file("config.json");
    {
        orvantis::config_file config(path);
        config.set("window.width", 1280);
    }
    const std::string before = vxtest::readFile(path);
    constexpr rlim_t kLimit = 64;
    const std::string big(4 * kLimit, 'x');
    // The old file has to fit under the limit, otherwise the test would not show what it means to.
    // It is 28 bytes, while the new value alone is 256, so the write must break off.
    ASSERT_LT(before.size(), kLimit);

    // The limit and the ignored signal apply to a whole process, so they are set in a child and
    // the test process stays unaffected.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
        const rlimit limit{kLimit, kLimit};
        // Code 2 tells a limit that could not be set apart from a finished save. _exit ends the
        // child without running the exit handlers and static destructors it inherited from the
        // test program.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        orvantis::config_file config(path);
        config.set("window.title", big);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, as SIGXFSZ would if it were not ignored.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // Zero means that set returned normally in the child although its write failed.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vxtest::readFile(path), before);
    // The interrupted save must also remove its temporary file.
    EXPECT_FALSE(dir.exists("config.json.tmp"));

    // Without the limit the same save goes through.
    orvantis::config_file config(path);
    config.set("window.title", big);
    EXPECT_EQ(nlohmann::json::parse(vxtest::readFile(path)).at("window.title"), big);
}

}  // namespace
