// The IP setting page: where the drawn forms sit, choosing another interface
// on the advanced form, and a change's flow against a scripted detector and the real updater (the SDK
// started, no network interface it could open, so every change ends as a
// failure).
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <QXApiAdapter.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedDetector.h"
#include "HeadlessImGui.h"
#include "WaitUntil.h"
#include "device_detection.h"
#include "ip_setting_support.h"
#include "notifications.h"
#include "qx_ip_setting.h"
#include "viewer_model.h"
#include "window_size_tracking.h"

namespace {

using ippage::fields_of;
using ippage::iface;
using ippage::log_of;
using ippage::put;

// A finished change ends after an SDK restart and a pause; bound the wait
// generously.
constexpr int kChangeTimeoutMs = 30000;

using vxtest::ScriptedDetector;

class IpSettingInterfaceChoice : public ::testing::Test {
protected:
    std::vector<QX_INTERFACE_INFO> ifaces{iface("gige0", "54:bf:64:70:50:bd", "10.77.0.1", "255.255.0.0"),
                                          iface("gige1", "54:bf:64:70:50:be", "192.168.3.1", "255.255.255.0")};
    qx_ip_setting page;
};

std::pair<float, float> xy(const ImVec2& v) { return {v.x, v.y}; }

// The main window's size as the frame loop saw it, restored afterwards.
class MainWindowSize {
public:
    MainWindowSize(float width, float height)
        : saved_width(f_win_width), saved_height(f_win_height), saved_flush(m_win_size_flush) {
        f_win_width = width;
        f_win_height = height;
        m_win_size_flush = false;
    }
    ~MainWindowSize() {
        f_win_width = saved_width;
        f_win_height = saved_height;
        m_win_size_flush = saved_flush;
    }

private:
    float saved_width, saved_height;
    bool saved_flush;
};

TEST(IpSettingPage, BothFormsOpenCentredAndMoveBackOnlyWhenTheWindowIsResized) {
    constexpr const char* kTitle = "Device IP Settings";
    const std::vector<QX_INTERFACE_INFO> ifaces{iface("gige0", "54:bf:64:70:50:bd", "10.77.0.1", "255.255.0.0")};
    for (const bool advanced : {false, true}) {
        vxtest::HeadlessImGui gui;
        ImGui::GetIO().DisplaySize = ImVec2(1000.0f, 1000.0f);
        orvantis::viewer_model viewer;
        ScriptedDetector detector;
        qx_ip_setting page;
        MainWindowSize window(1000.0f, 1000.0f);
        auto show = [&] {
            return advanced ? page.show(kTitle, viewer, detector, ifaces, {}) : page.show(kTitle, viewer, detector);
        };
        auto page_window = [&] { return ImGui::FindWindowByName(kTitle); };

        int result = -1;
        gui.frame([&] { result = show(); });
        EXPECT_EQ(qx_ip_setting::editing, result) << advanced;
        ASSERT_NE(nullptr, page_window()) << advanced;
        EXPECT_EQ(std::make_pair(250.0f, 190.0f), xy(page_window()->Pos)) << advanced;
        if (advanced) {
            EXPECT_EQ(std::make_pair(500.0f, 620.0f), xy(page_window()->Size));
        }

        // Moved by the user, it stays while the window keeps its size.
        gui.frame([&] {
            ImGui::SetWindowPos(kTitle, ImVec2(100.0f, 120.0f));
            show();
        });
        const auto moved = xy(page_window()->Pos);
        EXPECT_NE(std::make_pair(250.0f, 190.0f), moved) << advanced;
        gui.frame([&] { show(); });
        EXPECT_EQ(moved, xy(page_window()->Pos)) << advanced;

        // A window narrower than the form: that axis starts at 0.
        f_win_width = 400.0f;
        m_win_size_flush = true;
        gui.frame([&] { result = show(); });
        EXPECT_EQ(std::make_pair(0.0f, 190.0f), xy(page_window()->Pos)) << advanced;
        EXPECT_EQ(qx_ip_setting::editing, result) << advanced;
        EXPECT_EQ(0, detector.clears.load()) << advanced;
    }
}

TEST_F(IpSettingInterfaceChoice, ChoosingAnotherInterfaceRefillsGatewayAndNetmask) {
    page.update(ifaces, {});
    // The host adapter behind the second interface, its MAC in the other case.
    page.host_ifaces = {{"eth9", "54:BF:64:70:50:BE", "192.168.3.1", "192.168.3.254"}};

    page.choose_iface(1, ifaces);
    EXPECT_EQ(1, page.iface_index);
    EXPECT_EQ((std::vector<std::string>{"255", "255", "255", "0"}), fields_of(page.netmask_input));
    EXPECT_EQ((std::vector<std::string>{"192", "168", "3", "254"}), fields_of(page.gateway_input));

    page.choose_iface(0, ifaces);  // no host adapter matches it
    EXPECT_EQ((std::vector<std::string>{"255", "255", "0", "0"}), fields_of(page.netmask_input));
    EXPECT_EQ((std::vector<std::string>(4)), fields_of(page.gateway_input));

    page.choose_iface(static_cast<int>(ifaces.size()), ifaces);  // all interfaces
    EXPECT_EQ((std::vector<std::string>(4)), fields_of(page.netmask_input));
    EXPECT_EQ((std::vector<std::string>(4)), fields_of(page.gateway_input));
}

// The SDK is started around every change: the updater restarts it.
class IpSettingChange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib()); }
    void TearDown() override { QXAdapterDeinitLib(); }

    bool finished() { return page.ip_update->get_device_ip_update_status() == orvantis::device_ip_update::finished; }

    ScriptedDetector detector;
    orvantis::notifications_model log;
    qx_ip_setting page;
};

TEST_F(IpSettingChange, StartsOnlyWhenIdleIgnoresCancelWhileRunningAndReportsTheFailure) {
    page.ip_text = "10.77.0.77";
    page.accept(log);
    ASSERT_EQ(qx_ip_setting::accepted, page.setting_state);

    // The discovery thread is in a cycle: nothing starts yet.
    detector.detect_status = 1;
    page.start_when_idle(detector);
    EXPECT_EQ(qx_ip_setting::accepted, page.setting_state);
    EXPECT_EQ(0, detector.clears.load());

    // The worker waits for the cycle lock the test holds: the change runs.
    std::unique_lock<std::mutex> cycle(detector.cycle);
    detector.detect_status = 0;
    page.start_when_idle(detector);
    EXPECT_EQ(qx_ip_setting::requested, page.setting_state);
    EXPECT_EQ(1, detector.clears.load());

    // While it runs, Cancel, another start and a result look do nothing.
    EXPECT_FALSE(page.cancel());
    EXPECT_EQ(qx_ip_setting::requested, page.setting_state);
    page.setting_state = qx_ip_setting::accepted;
    page.start_when_idle(detector);
    EXPECT_EQ(1, detector.clears.load());
    EXPECT_EQ(qx_ip_setting::accepted, page.setting_state);
    EXPECT_FALSE(page.take_result(log, false));
    cycle.unlock();

    ASSERT_TRUE(vxtest::waitUntil([&] { return finished(); }, kChangeTimeoutMs));
    EXPECT_EQ(1, detector.refreshes.load()) << "the change asks for one discovery cycle";
    ASSERT_TRUE(page.take_result(log, false));
    EXPECT_EQ(qx_ip_setting::done, page.setting_state);
    EXPECT_EQ(std::vector<std::string>{"Device IP setting failed.\n"}, log_of(log));
    EXPECT_EQ(orvantis::device_ip_update::idle, page.ip_update->get_device_ip_update_status());
    EXPECT_FALSE(page.take_result(log, false)) << "a result is taken once";

    EXPECT_TRUE(page.cancel());
    EXPECT_EQ(qx_ip_setting::leaving, page.setting_state);
}

// The same change driven through the drawn page, one frame at a time.
TEST_F(IpSettingChange, DrawnPageStartsTheAcceptedChangeAndLeavesWithItsResult) {
    vxtest::HeadlessImGui gui;
    orvantis::viewer_model viewer;
    const QX_INTERFACE_INFO nic = iface("gige0", "zz:zz:zz:zz:zz:zz", "10.77.0.1", "255.255.0.0");
    QX_DEVICE_BASE_INFO camera{};
    camera.iface = nic;
    put(camera.id, "GEV-0001");
    put(camera.netInfo.ip, "10.77.0.9");
    page.update(nic, camera);

    int result = -1;
    gui.frame([&] { result = page.show("Device IP Settings", viewer, detector); });
    EXPECT_EQ(qx_ip_setting::editing, result);
    EXPECT_EQ(0, detector.clears.load());

    page.accept(viewer.notifications);
    gui.frame([&] { result = page.show("Device IP Settings", viewer, detector); });
    EXPECT_EQ(qx_ip_setting::requested, result);
    EXPECT_EQ(1, detector.clears.load());

    ASSERT_TRUE(vxtest::waitUntil([&] { return finished(); }, kChangeTimeoutMs));
    gui.frame([&] { result = page.show("Device IP Settings", viewer, detector); });
    EXPECT_EQ(qx_ip_setting::leaving, result);
    EXPECT_EQ(1, detector.clears.load());
    EXPECT_EQ(std::vector<std::string>{"Device IP setting failed.\n"}, log_of(viewer.notifications));
    EXPECT_EQ(orvantis::device_ip_update::idle, page.ip_update->get_device_ip_update_status());
}

}  // namespace
