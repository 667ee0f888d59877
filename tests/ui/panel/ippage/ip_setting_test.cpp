// The IP setting page: the address check, the split address fields, the
// preparation of both forms from the records and the checks of "Accept".
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "HeadlessImGui.h"
#include "ip_setting_support.h"
#include "notifications.h"
#include "qx_ip_setting.h"

namespace {

using ippage::fields_of;
using ippage::iface;
using ippage::log_of;
using ippage::put;

constexpr int kFieldsWidth = 325;

// The rows mark the edges of the check. An empty part in the middle passes ("1..3.4"), while an
// empty first or last part does not, and neither does a trailing space. Each part is limited to
// 255, and a part of eleven digits, too large for a 32-bit integer, must be refused and not wrap
// round into the range.
TEST(IpSettingAddress, CheckAcceptsFourPartsUpTo255WithThreeDots) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"10.0.0.1", true},
        {"255.255.255.0", true},
        {"1..3.4", true},
        {"0.0.0.0", true},
        {"256.1.1.1", false},
        {"1.2.3.256", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.", false},
        {"1.2.a.4", false},
        {".1.2.3", false},
        {"1.2.3.4 ", false},
        {"99999999999.1.1.1", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, qx_ip_setting::is_valid_address(c.text)) << c.text;
}

// The join adds no leading zeros, so "5" stays "5" and does not become "05". A single empty field
// out of six makes the whole result empty, which is how a half-typed MAC is told from a finished
// one.
TEST(IpSettingFields, MacFieldsJoinAsTypedOnlyWhenAllSixAreFilled) {
    struct Case {
        std::vector<std::string> fields;
        const char* joined;
    };
    const Case cases[] = {
        {{"5", "4", "3", "2", "1", "0"}, "5:4:3:2:1:0"},
        {{"54", "bf", "64", "70", "50", "bd"}, "54:bf:64:70:50:bd"},
        {{"5", "4", "3", "2", "1", ""}, ""},
        {{"", "", "", "", "", ""}, ""},
    };
    for (const Case& c : cases) {
        qx_mac_info mac("mac");
        for (size_t k = 0; k < c.fields.size(); ++k) put(mac.octets[k], c.fields[k]);
        EXPECT_EQ(c.joined, mac.get_info()) << c.joined;
    }
}

// The split needs exactly six parts. "1:2:3:4:5:6:" fails because its last colon opens a seventh
// part, and "abc" comes back as "ab" because a field keeps two characters.
TEST(IpSettingFields, MacInitSplitsSixPartsAndEmptiesOnAnyOtherCount) {
    struct Case {
        const char* text;
        std::vector<std::string> fields;
    };
    const std::vector<std::string> empty(6);
    const Case cases[] = {
        {"54:bf:64:70:50:bd", {"54", "bf", "64", "70", "50", "bd"}},
        {"abc:1:2:3:4:5", {"ab", "1", "2", "3", "4", "5"}},
        {"1:2:3:4:5", empty},
        {"1:2:3:4:5:6:", empty},
        {"", empty},
    };
    for (const Case& c : cases) {
        qx_mac_info mac("mac");
        // Every field and the text start out dirty, so a case that expects empty fields passes
        // only if init() really clears them.
        for (auto& field : mac.octets) put(field, "ff");
        mac.text = "left over";
        mac.init(c.text);
        EXPECT_EQ(c.fields, fields_of(mac)) << c.text;
        // The joined text is checked only for empty input, where nothing of the earlier value may
        // remain.
        if (c.text[0] == '\0') {
            EXPECT_TRUE(mac.text.empty());
        }
    }
}

TEST(IpSettingFields, NetFieldsFillFromTextAndJoinEmptyFieldsAsZero) {
    struct Case {
        const char* text;
        std::vector<std::string> fields;
        const char* joined;
    };
    const Case cases[] = {
        {"192.168.1.120", {"192", "168", "1", "120"}, "192.168.1.120"},
        {"1234.5.6.7", {"123", "5", "6", "7"}, "123.5.6.7"},
        {"1.x.3.4", {"1", "0", "0", "0"}, "1.0.0.0"},
        {"", {"", "", "", ""}, ""},
    };
    for (const Case& c : cases) {
        qx_net_info net("ip");
        // The "9" in each field would show up in the comparison if set_from_text() left a field
        // alone.
        for (auto& field : net.octets) put(field, "9");
        net.text = "left over";
        net.set_from_text(c.text);
        EXPECT_EQ(c.fields, fields_of(net)) << c.text;
        EXPECT_EQ(c.joined, net.get_info()) << c.text;
        if (c.text[0] == '\0') {
            EXPECT_TRUE(net.text.empty());
        }
    }

    // Typed fields with gaps: each empty one counts as 0.
    qx_net_info typed("gateway");
    put(typed.octets[0], "10");
    put(typed.octets[3], "1");
    EXPECT_EQ("10.0.0.1", typed.get_info());
}

// Typing into the drawn fields, one character a frame: the field's filter
// drops what it does not take and a full field hands the focus on.
template <class Input>
std::vector<std::string> typed_into(Input& input, const std::string& keys) {
    // One GUI serves all the frames of a call, because the focus and the typed text have to carry
    // over from one frame to the next.
    vxtest::HeadlessImGui gui;
    const auto draw = [&] {
        ImGui::Begin("fields");
        input.show(kFieldsWidth);
        ImGui::End();
    };
    // A first plain frame makes the window and its fields known before the focus is asked for.
    gui.frame(draw);
    // The keyboard focus on the first field.
    gui.frame([&] {
        ImGui::Begin("fields");
        // The request goes to the next widget submitted, so it has to stand inside the window and
        // directly before show().
        ImGui::SetKeyboardFocusHere();
        input.show(kFieldsWidth);
        ImGui::End();
    });
    // Dear ImGui applies a focus request with a delay, so another frame passes before the first
    // character is sent.
    gui.frame(draw);
    for (const char key : keys) {
        // The character is queued here and read by the focused field when the next frame is drawn.
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(key));
        gui.frame(draw);
        // The second frame lets a move of the focus settle. Without it the character after a full
        // field could arrive before the next field is ready to take it.
        gui.frame(draw);
    }
    return fields_of(input);
}

// In "19 x216" the space and the x are dropped, the 2 fills the first field to "192", and "16"
// lands in the second. In "5g:f0" the g and the colon are dropped, the f completes "5f" and the 0
// goes on to the second field. The colon therefore does not move the focus; only a full field
// does.
TEST(IpSettingFields, TypedCharactersAreFilteredAndAFullFieldMovesTheFocusOn) {
    qx_net_info ip("ip");
    EXPECT_EQ((std::vector<std::string>{"192", "16", "", ""}), typed_into(ip, "19 x216"));
    EXPECT_EQ("192.16.0.0", ip.get_info());

    qx_mac_info mac("mac");
    EXPECT_EQ((std::vector<std::string>{"5f", "0", "", "", "", ""}), typed_into(mac, "5g:f0"));
}

TEST(IpSettingUpdate, OneDeviceFillsTheAddressFieldsFromTheRecords) {
    qx_ip_setting page;
    // Starting from another state shows that update() itself puts the page back to editing.
    page.setting_state = qx_ip_setting::leaving;
    // A marker that the one-device preparation must not touch; the last check looks for it.
    put(page.mac_input.octets[0], "ab");
    // A MAC no host adapter has: no gateway to pre-fill.
    const QX_INTERFACE_INFO nic = iface("gige0", "zz:zz:zz:zz:zz:zz", "10.77.0.1", "255.255.0.0");
    QX_DEVICE_BASE_INFO camera{};
    // The camera carries its own copy of the interface record, next to its own address data.
    camera.iface = nic;
    put(camera.id, "GEV-0001");
    put(camera.netInfo.mac, "02:00:00:00:00:07");
    put(camera.netInfo.ip, "10.77.0.9");

    page.update(nic, camera);

    EXPECT_EQ(qx_ip_setting::editing, page.setting_state);
    EXPECT_STREQ("GEV-0001", page.device_info.id);
    EXPECT_STREQ("gige0", page.iface_info.id);
    EXPECT_EQ("10.77.0.9", page.ip_text);
    // The camera's own netmask was left empty above, so this value can only come from the
    // interface.
    EXPECT_EQ("255.255.0.0", page.netmask_text);
    EXPECT_EQ("", page.gateway_text);
    EXPECT_EQ((std::vector<std::string>{"10", "77", "0", "9"}), fields_of(page.ip_input));
    EXPECT_EQ((std::vector<std::string>{"255", "255", "0", "0"}), fields_of(page.netmask_input));
    EXPECT_EQ((std::vector<std::string>{"", "", "", ""}), fields_of(page.gateway_input));
    EXPECT_STREQ("ab", page.mac_input.octets[0]) << "the MAC fields are not the one-device form's";
}

// The two interfaces differ in their netmask, so the netmask fields reveal which one the form was
// prepared from.
class IpSettingAdvanced : public ::testing::Test {
protected:
    std::vector<QX_INTERFACE_INFO> ifaces{iface("gige0", "54:bf:64:70:50:bd", "10.77.0.1", "255.255.0.0"),
                                          iface("gige1", "54:bf:64:70:50:be", "192.168.3.1", "255.255.255.0")};
    qx_ip_setting page;
};

// Index 0 and 1 pick an interface and pre-fill its netmask. Index 2 is one past the end of the
// two-entry list and stands for all interfaces, where no single netmask applies and the fields
// stay empty.
TEST_F(IpSettingAdvanced, UpdateResetsTheFormToTheChosenInterface) {
    struct Case {
        int index;
        std::vector<std::string> netmask;
    };
    const Case cases[] = {
        {0, {"255", "255", "0", "0"}}, {1, {"255", "255", "255", "0"}}, {2, {"", "", "", ""}},  // all interfaces
    };
    for (const Case& c : cases) {
        page.iface_index = c.index;
        page.setting_state = qx_ip_setting::leaving;
        // The page is shared by all rounds, so each one dirties the state again before update()
        // has to reset it.
        page.ip_text = page.mac_text = page.iface_ip_text = "left over";
        for (auto& field : page.mac_input.octets) put(field, "ff");
        for (auto& field : page.ip_input.octets) put(field, "1");

        page.update(ifaces, {});

        EXPECT_EQ(qx_ip_setting::editing, page.setting_state) << c.index;
        EXPECT_EQ("", page.mac_text);
        EXPECT_EQ("", page.ip_text);
        EXPECT_EQ("", page.iface_ip_text);
        EXPECT_EQ(c.netmask, fields_of(page.netmask_input)) << c.index;
        EXPECT_EQ((std::vector<std::string>(6)), fields_of(page.mac_input));
        EXPECT_EQ((std::vector<std::string>(4)), fields_of(page.ip_input));
    }
}

// The checks run in the order IP, gateway, mask, MAC, and stop at the first failure. The first row
// has three bad texts but logs only the IP line, and the fifth reports the IP although the MAC is
// incomplete as well. An incomplete MAC counts only when check_mac is set.
TEST(IpSettingAccept, FirstFailingCheckIsReportedAndTheFormStaysOpen) {
    struct Case {
        const char* ip;
        const char* gateway;
        const char* netmask;
        bool check_mac;
        bool mac_complete;
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"256.1.1.1", "1.2.3.4.5", "x", false, true, "Invalid IP address!\n"},
        {"10.0.0.9", "1.2.3", "x", false, true, "Invalid gateway address!\n"},
        {"10.0.0.9", "10.0.0.1", "255.255.255.", false, true, "Invalid mask address!\n"},
        {"10.0.0.9", "10.0.0.1", "255.255.255.0", true, false,
         "The mac address of the target device is empty or incomplete!\n"},
        {"256.0.0.1", "10.0.0.1", "255.255.255.0", true, false, "Invalid IP address!\n"},
        {"10.0.0.9", "10.0.0.1", "255.255.255.0", false, true, nullptr},
        {"10.0.0.9", "10.0.0.1", "255.255.255.0", true, true, nullptr},
        {"", "", "", false, true, nullptr},  // empty texts are not checked
    };
    for (const Case& c : cases) {
        qx_ip_setting page;
        orvantis::notifications_model log;
        page.ip_text = c.ip;
        page.gateway_text = c.gateway;
        page.netmask_text = c.netmask;

        // The texts are set directly and update() is not called, so accept() judges exactly what
        // the row holds.
        page.accept(log, c.check_mac, c.mac_complete);

        const std::string what = std::string(c.ip) + " " + c.gateway + " " + c.netmask;
        if (c.refusal) {
            // Comparing the whole log also proves that no second message follows the first.
            EXPECT_EQ(std::vector<std::string>{c.refusal}, log_of(log)) << what;
            EXPECT_EQ(qx_ip_setting::editing, page.setting_state) << what;
        } else {
            EXPECT_TRUE(log_of(log).empty()) << what;
            EXPECT_EQ(qx_ip_setting::accepted, page.setting_state) << what;
        }
    }
}

}  // namespace
