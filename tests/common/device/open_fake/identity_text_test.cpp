// The text rules of opening a device: the tech model from the descriptor,
// the cut configuration version and the formats that need the colour ISP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qx_device_open.h"

namespace {

using orvantis::dev::cut_at_first_dash;
using orvantis::dev::is_raw_bayer_format;
using orvantis::dev::tech_model_from_descriptor;

TEST(DeviceIdentityText, TechModelIsTheTextBetweenItsTags) {
    const struct {
        const char* descriptor;
        const char* model;
    } cases[] = {
        {"<device><tech_model>ABC</tech_model></device>", "ABC"},
        {"<tech_model>V2 wide</tech_model><tech_model>other</tech_model>", "V2 wide"},
        {"<tech_model></tech_model>", ""},
        {"<device><tech_model>ABC</device>", "unknown"},
        {"<device>ABC</tech_model></device>", "unknown"},
        {"</tech_model>ABC<tech_model>", "unknown"},
        {"", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptor);
        EXPECT_EQ(tech_model_from_descriptor(c.descriptor, std::strlen(c.descriptor) + 1), c.model);
    }
    EXPECT_EQ(tech_model_from_descriptor(nullptr, 0), "unknown");
}

// A descriptor that fills its whole buffer has no terminator: nothing past
// the buffer is read (ASan), and a closing tag cut by the end is missing.
TEST(DeviceIdentityText, TechModelStaysInsideAnUnterminatedBuffer) {
    const std::string full = "<tech_model>ABC</tech_model>";
    for (size_t length : {full.size(), full.size() - 1}) {
        SCOPED_TRACE(length);
        std::unique_ptr<char[]> buffer(new char[length]);
        std::memcpy(buffer.get(), full.data(), length);
        EXPECT_EQ(tech_model_from_descriptor(buffer.get(), length), length == full.size() ? "ABC" : "unknown");
    }
}

TEST(DeviceIdentityText, ConfigurationVersionIsCutAtItsFirstDash) {
    const struct {
        const char* text;
        const char* kept;
    } cases[] = {{"1.2.3-rc4", "1.2.3"}, {"1.2.3", "1.2.3"}, {"d1-cfg-2.4", "d1"}, {"-", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char text[16] = {};
        std::strncpy(text, c.text, sizeof text - 1);
        cut_at_first_dash(text, sizeof text);
        EXPECT_STREQ(text, c.kept);
    }
    // An unterminated text: only its capacity is searched.
    char unterminated[4] = {'1', '.', '2', '3'};
    cut_at_first_dash(unterminated, sizeof unterminated);
    EXPECT_EQ(std::string(unterminated, sizeof unterminated), "1.23");
}

TEST(DeviceIdentityText, RawBayerFormatsNeedTheColourIsp) {
    for (uint32_t high : {0x11u, 0x12u, 0x13u, 0x14u, 0x51u, 0x52u, 0x53u, 0x54u, 0x61u, 0x62u, 0x63u, 0x64u}) {
        EXPECT_TRUE(is_raw_bayer_format((high << 24) | 0x500320u)) << std::hex << high;
    }
    for (uint32_t high : {0x10u, 0x15u, 0x20u, 0x22u, 0x30u, 0x31u, 0x32u, 0x50u, 0x60u, 0x65u, 0x82u}) {
        EXPECT_FALSE(is_raw_bayer_format((high << 24) | 0x500320u)) << std::hex << high;
    }
}

}  // namespace
