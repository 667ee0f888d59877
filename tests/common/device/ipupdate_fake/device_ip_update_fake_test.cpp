// The network camera IP update against the scriptable fake camera: the
// outcome of each path through force IP, the open at the new address and the
// three persistent writes, the SDK restart under the detector's cycle lock,
// the wait for the discovery cycle (ended by the owner or a time limit), and
// the once-only join. A scripted detector stands in for discovery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedDetector.h"
#include "WaitUntil.h"
#include "device_ip_update.h"
#include "fake_qx.h"

namespace {

using orvantis::device_ip_update;
using orvantis::ip_update_timing;
using namespace std::chrono_literals;

constexpr uint32_t kPersistentIp = 0x1010;
constexpr uint32_t kPersistentNetmask = 0x1011;
constexpr uint32_t kPersistentGateway = 0x1012;
constexpr const char* kSecondIface = "eth-second";
// SetUp does not register this id with the fake camera, so opening it fails; it serves as the
// interface that cannot be opened.
constexpr const char* kNowhere = "eth-nowhere";
constexpr const char* kMac = "02:00:4f:47:0a:1b";
constexpr int kFinishTimeoutMs = 30000;  // a bound for a hung worker, not a duration under test
constexpr const char* kPersistentDone = "**** Set Persistent IP/Netmask/Gateway ...Done! ****\n";

// No pauses: the restart pause and the poll take no time; the cycle wait
// has no practical limit unless a test sets one.
constexpr ip_update_timing kNoPause{0ms, 1ms, std::chrono::hours(1)};

QX_INTERFACE_INFO iface(const std::string& id) {
    QX_INTERFACE_INFO info{};
    // At most size - 1 characters are copied into a zeroed record, so the id stays null-terminated
    // even when the text is cut. The other fields stay zero.
    std::strncpy(info.id, id.c_str(), sizeof(info.id) - 1);
    return info;
}

// The index of the first logged call named `name`, or -1.
int firstIndex(const std::vector<fake_qx::Call>& log, const std::string& name) {
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

int lastIndex(const std::vector<fake_qx::Call>& log, const std::string& name) {
    // Runs with i one above the index, because an unsigned counter going down to 0 would wrap
    // instead of ending the loop. An empty log skips the loop and gives -1.
    for (size_t i = log.size(); i > 0; --i) {
        if (log[i - 1].name == name) return static_cast<int>(i - 1);
    }
    return -1;
}

// Counts matches that do not overlap, since the search resumes behind the last match: "aa" in
// "aaaa" gives 2. The part must not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Runs a real worker thread against the fake camera. The detector's hooks run during the update
// and store what they see in the atomics, which the tests compare once the update has ended.
class IpUpdateThreaded : public ::testing::Test {
protected:
    // Also called by the table test before each case, so it must bring the fake back to a known
    // state when run repeatedly. It does not zero the detector's own counters.
    void SetUp() override {
        fake_qx::reset();
        fake_qx::Camera& cam = fake_qx::camera();
        cam.moreInterfaceIds = {kSecondIface};
        // The persistent features have to exist on the fake's device component before the worker
        // writes them; they start at 0.
        for (uint32_t feature : {kPersistentIp, kPersistentNetmask, kPersistentGateway}) {
            cam.addInt(QX_COMPONENT_DEVICE, feature, 0);
        }
        // What the worker had done when it took the cycle lock and when it
        // asked for the discovery cycle.
        detector.before_cycle_hold = [this] { callsAtHold = static_cast<int>(fake_qx::camera().calls().size()); };
        detector.on_refresh = [this] {
            statusAtRefresh = updater->get_device_ip_update_status();
            // Succeeds when no one holds the cycle lock at the moment of the request. It is
            // released at once so that a later holder is not blocked by the probe.
            cycleFreeAtRefresh = detector.cycle.try_lock();
            if (cycleFreeAtRefresh) detector.cycle.unlock();
            initsAtRefresh = fake_qx::camera().count("QXAdapterInitLib");
        };
    }

    // Destroying the updater joins its worker. That has to happen before the fixture's members go:
    // the atomics are declared after the updater and would otherwise be destroyed first, while a
    // hook could still write to them.
    void TearDown() override { updater.reset(); }

    // Starts an update and waits until the worker reports the end.
    void runToEnd(const std::string& ip, const std::string& netmask, const std::string& gateway) {
        // The argument order differs: this helper takes IP, netmask, gateway, while the call takes
        // IP, gateway, netmask. Both are strings, so a swap would compile unnoticed.
        ASSERT_TRUE(updater->set_device_target_net_info(&detector, kMac, ip, gateway, netmask));
        // The poll is more than a read: the status call that sees 5 also joins the worker, which
        // is why "join done" is already in the output when this returns. A failed ASSERT leaves
        // this helper but not the calling test.
        ASSERT_TRUE(vxtest::waitUntil([this] { return updater->get_device_ip_update_status() == 5; },
                                      kFinishTimeoutMs));
    }

    vxtest::ScriptedDetector detector;
    std::unique_ptr<device_ip_update> updater = std::make_unique<device_ip_update>(kNoPause);
    // The -1 start values cannot come from a call count or a progress status, so they show that a
    // hook has not run.
    std::atomic<int> callsAtHold{-1};
    std::atomic<int> statusAtRefresh{-1};
    std::atomic<bool> cycleFreeAtRefresh{false};
    std::atomic<int> initsAtRefresh{-1};
};

// One row of the path table. The text pointers are not owned; lastForce points into strings of the
// test body, which must outlive the table.
struct PathCase {
    const char* name;
    std::vector<std::string> ifaces;  // one: set as the current interface; more: the list
    const char* ip;
    const char* netmask;
    const char* gateway;
    std::vector<fake_qx::Rule> rules;
    // In the table 1 means no interface got past force IP, 2 that force IP succeeded but the open
    // at the target failed, and 4 that the camera was opened and the writes attempted.
    int statusAtRefresh;                  // where the interface loop left the progress
    // 0 for success, 1 when no interface could be used, 2 when the open at the target or a
    // persistent write failed.
    int result;
    const char* lastForce;                // text of the last force-IP call, "" for none
    std::vector<uint32_t> writes;         // persistent values written, in order
    bool closed;                          // the camera was closed again
};

TEST_F(IpUpdateThreaded, EachPathEndsWithItsResultAndRestartsTheSdk) {
    constexpr uint32_t kIp = 0xC0A80178;       // 192.168.1.120
    constexpr uint32_t kNetmask = 0xFFFFFF00;  // 255.255.255.0
    constexpr uint32_t kGateway = 0xC0A80101;  // 192.168.1.1
    const std::string forceTarget = std::string(kMac) + " 192.168.1.120 255.255.255.0 192.168.1.1";
    const std::string forceReset = std::string(kMac) + " 0.0.0.0 255.255.255.0 192.168.1.1";
    const std::vector<std::string> both = {fake_qx::kIfaceId, kSecondIface};
    const std::vector<std::string> one = {fake_qx::kIfaceId};
    // The trailing 1 limits the failure to one call, so the force on the second interface
    // succeeds. The rule below has no such limit and fails on both interfaces.
    const fake_qx::Rule forceFailsFirst{"QXAdapterForceDeviceIP", QX_ERR_WRONG_TYPE, 1};
    const fake_qx::Rule forceFails{"QXAdapterForceDeviceIP", QX_ERR_WRONG_TYPE};
    const fake_qx::Rule openFails{"QXAdapterOpenDeviceWithIP", QX_ERR_TIMEOUT};
    // Bound to the netmask feature, so the IP and gateway writes succeed. The case still expects
    // all three values: a failed write does not stop the ones after it, and the fake logs failed
    // calls too.
    const fake_qx::Rule netmaskFails{"QXAdapterSetInt", QX_ERR_OUT_OF_RANGE, 0, QX_COMPONENT_DEVICE,
                                     kPersistentNetmask};
    // An open that fails gives result 2 for a real target but 0 for an empty one, where no camera
    // is expected to answer at 0.0.0.0. If a camera does open there, the three persistent values
    // are written as 0, whatever netmask and gateway were passed.
    const PathCase cases[] = {
        {"force fails on the first interface, all succeeds on the second", both, "192.168.1.120",
         "255.255.255.0", "192.168.1.1", {forceFailsFirst}, 4, 0, forceTarget.c_str(),
         {kIp, kNetmask, kGateway}, true},
        {"open at the target fails", one, "192.168.1.120", "255.255.255.0", "192.168.1.1", {openFails}, 2, 2,
         forceTarget.c_str(), {}, false},
        {"netmask write fails", one, "192.168.1.120", "255.255.255.0", "192.168.1.1", {netmaskFails}, 4, 2,
         forceTarget.c_str(), {kIp, kNetmask, kGateway}, true},
        {"no interface opens", {kNowhere}, "192.168.1.120", "255.255.255.0", "192.168.1.1", {}, 1, 1, "", {},
         false},
        {"force fails on every interface", both, "192.168.1.120", "255.255.255.0", "192.168.1.1", {forceFails},
         1, 1, forceTarget.c_str(), {}, false},
        {"empty target, no camera at 0.0.0.0", one, "", "255.255.255.0", "192.168.1.1", {openFails}, 2, 0,
         forceReset.c_str(), {}, false},
        {"0.0.0.0 target opens: every persistent value 0", one, "0.0.0.0", "255.255.255.0", "192.168.1.1", {},
         4, 0, forceReset.c_str(), {0, 0, 0}, true},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty call log and no rules left from the case before, because the
        // checks below count calls from zero.
        SetUp();
        updater = std::make_unique<device_ip_update>(kNoPause);
        for (const fake_qx::Rule& rule : c.rules) fake_qx::camera().addRule(rule);
        // Covers both ways of handing over interfaces: a single record, or a list that the worker
        // tries in turn.
        if (c.ifaces.size() == 1) {
            updater->orvantis_device_set_current_iface(iface(c.ifaces[0]));
        } else {
            std::vector<QX_INTERFACE_INFO> list;
            for (const std::string& id : c.ifaces) list.push_back(iface(id));
            updater->orvantis_device_set_current_iface_list(list);
        }

        ::testing::internal::CaptureStdout();
        runToEnd(c.ip, c.netmask, c.gateway);
        const std::string out = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(statusAtRefresh, c.statusAtRefresh);
        EXPECT_EQ(updater->orvantis_device_ip_update_result(), c.result);
        fake_qx::Camera& cam = fake_qx::camera();
        const auto force = cam.calls("QXAdapterForceDeviceIP");
        EXPECT_EQ(force.empty() ? "" : force.back().text, c.lastForce);
        std::vector<uint32_t> writes;
        // Gathered feature by feature, so the result is ordered IP, netmask, gateway regardless of
        // the call order. A feature written twice would add an entry and fail the comparison.
        for (uint32_t feature : {kPersistentIp, kPersistentNetmask, kPersistentGateway}) {
            for (const fake_qx::Call& w : cam.calls("QXAdapterSetInt", QX_COMPONENT_DEVICE, feature)) {
                // The SDK call takes a signed value: 0xC0A80178 travels as -1062731400. The casts
                // bring back the 32 address bits for the comparison.
                writes.push_back(static_cast<uint32_t>(static_cast<int32_t>(w.value)));
            }
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(cam.count("QXAdapterCloseDevice"), c.closed ? 1 : 0);
        EXPECT_FALSE(cam.deviceOpen());
        // The Done line needs both success and actual writes: the empty target ends with result 0
        // but writes nothing, so it must not print it.
        EXPECT_EQ(occurrences(out, kPersistentDone), c.result == 0 && !c.writes.empty() ? 1u : 0u) << out;

        // One restart after every camera call, all of it under the cycle
        // lock, and the discovery cycle asked for afterwards.
        const auto log = cam.calls();
        // No SDK call had been logged when the lock was taken, so the camera work is covered by it
        // as well as the restart.
        EXPECT_EQ(callsAtHold, 0);
        EXPECT_EQ(cam.count("QXAdapterDeinitLib"), 1);
        EXPECT_EQ(cam.count("QXAdapterInitLib"), 1);
        // With n logged calls, deinit must be at n - 2 and init at n - 1. Together with the counts
        // of 1 this proves that no camera call falls between or after them.
        EXPECT_EQ(lastIndex(log, "QXAdapterInitLib"), static_cast<int>(log.size()) - 1);
        EXPECT_EQ(firstIndex(log, "QXAdapterDeinitLib"), static_cast<int>(log.size()) - 2);
        EXPECT_TRUE(cycleFreeAtRefresh);
        EXPECT_EQ(initsAtRefresh, 1);
        EXPECT_EQ(detector.cycle_holds, 1);
        EXPECT_EQ(detector.refreshes, 1);
        // SetUp leaves these counters alone, so they are zeroed here for the next case's checks
        // for exactly 1.
        detector.cycle_holds = 0;
        detector.refreshes = 0;
    }
}

TEST_F(IpUpdateThreaded, TriesInterfacesInOrderAndStopsAtTheFirstOpenedCamera) {
    // The two interfaces behind the successful one are made known to the fake, so they are left
    // unopened because the loop stopped and not because they could not be opened.
    fake_qx::camera().moreInterfaceIds = {kSecondIface, "eth-third"};
    updater->orvantis_device_set_current_iface_list(
        {iface(kNowhere), iface(fake_qx::kIfaceId), iface(kSecondIface), iface("eth-third")});
    runToEnd("10.0.0.9", "255.0.0.0", "10.0.0.1");
    std::vector<std::string> opened;
    for (const fake_qx::Call& c : fake_qx::camera().calls("QXAdapterOpenInterface")) opened.push_back(c.text);
    // The failed open is logged too, so the unknown interface comes first in the list.
    const std::vector<std::string> expected = {kNowhere, fake_qx::kIfaceId};
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(updater->orvantis_device_ip_update_result(), 0);
}

TEST_F(IpUpdateThreaded, PrintsEachStepOfASuccessfulChange) {
    updater->orvantis_device_set_current_iface(iface(fake_qx::kIfaceId));
    ::testing::internal::CaptureStdout();
    runToEnd("192.168.1.120", "255.255.255.0", "192.168.1.1");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const char* const lines[] = {
        "device mac        = 02:00:4f:47:0a:1b\n",
        "device ip         = 192.168.1.120\n",
        "device gate       = 192.168.1.1\n",
        "device mask       = 255.255.255.0\n",
        "**** Set Temporary IP/Netmask/Gateway ...Done! ****\n",
        "Set persistent IP 0xc0a80178(192.168.1.120)\n",
        "Set persistent Netmask 0xffffff00(255.255.255.0)\n",
        "Set persistent Gateway 0xc0a80101(192.168.1.1)\n",
        kPersistentDone,
        "[device ip update]QXDeinitLib done, ret = 0\n",
        "[device ip update]QXinitLib done, ret = 0\n",
        "device detect class ptr : ",
        "device ip update done!\n",
        "device ip update status check over, now jon update ip thread start!\n",
        "join done\n",
    };
    // Each search starts behind the previous match, which checks the order as well as the
    // presence. Other output may stand between the lines; the detector line has no line end
    // because a varying pointer value follows.
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        at = found + std::strlen(line);
    }
}

TEST_F(IpUpdateThreaded, FailedWritesAndOpenPrintTheirStatus) {
    fake_qx::camera().addRule({"QXAdapterSetInt", QX_ERR_OUT_OF_RANGE, 0, QX_COMPONENT_DEVICE, kPersistentNetmask});
    updater->orvantis_device_set_current_iface(iface(fake_qx::kIfaceId));
    ::testing::internal::CaptureStdout();
    runToEnd("192.168.1.120", "255.255.255.0", "192.168.1.1");
    // The first change leaves the status at 5, the very value runToEnd waits for, so it has to
    // return to idle before the second change.
    updater->reset_device_ip_update_status();
    fake_qx::camera().addRule({"QXAdapterOpenDeviceWithIP", QX_ERR_TIMEOUT});
    runToEnd("192.168.1.121", "255.255.255.0", "192.168.1.1");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(out, "Set persistent Netmask failed : -1013\n"), 1u) << out;
    // One failure per change: the netmask write in the first, the open in the second. The netmask
    // rule is still set, but the second change never reaches the writes.
    EXPECT_EQ(occurrences(out, "failed : "), 2u) << out;
    EXPECT_EQ(occurrences(out, "Open device with target ip : 192.168.1.121 failed : -1014\n"), 1u) << out;
}

TEST_F(IpUpdateThreaded, ForceFailurePrintsTheInterface) {
    fake_qx::camera().addRule({"QXAdapterForceDeviceIP", QX_ERR_WRONG_TYPE});
    updater->orvantis_device_set_current_iface(iface(fake_qx::kIfaceId));
    ::testing::internal::CaptureStdout();
    runToEnd("192.168.1.120", "255.255.255.0", "192.168.1.1");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(out, std::string("Force ip failed on interface ") + fake_qx::kIfaceId + "\n"), 1u) << out;
}

TEST_F(IpUpdateThreaded, FinishedStatusReadTwiceJoinsOnce) {
    updater->orvantis_device_set_current_iface(iface(fake_qx::kIfaceId));
    ::testing::internal::CaptureStdout();
    runToEnd("192.168.1.120", "255.255.255.0", "192.168.1.1");
    // runToEnd has already seen 5 and joined the worker. A second read must still give 5 without
    // joining again, as joining a finished std::thread twice would throw.
    EXPECT_EQ(updater->get_device_ip_update_status(), 5);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(out, "join done\n"), 1u) << out;
    // Taken and reset: the next change starts from idle.
    updater->reset_device_ip_update_status();
    EXPECT_EQ(updater->get_device_ip_update_status(), 0);
}

TEST_F(IpUpdateThreaded, DestroyedWhileWaitingForTheCycleReturns) {
    // Discovery never publishes and the cycle wait has no practical limit:
    // only the owner's stop can end it.
    detector.publish_on_refresh = false;
    detector.waiting = false;
    updater->orvantis_device_set_current_iface(iface(fake_qx::kIfaceId));
    ASSERT_TRUE(updater->set_device_target_net_info(&detector, kMac, "192.168.1.120", "192.168.1.1",
                                                    "255.255.255.0"));
    // Once the refresh has been requested, the restart is behind the worker and the cycle wait is
    // what remains.
    ASSERT_TRUE(vxtest::waitUntil([this] { return detector.refreshes == 1; }, kFinishTimeoutMs));
    EXPECT_NE(updater->get_device_ip_update_status(), 5);
    updater.reset();  // joins the worker
    // Stopping the wait must not lead to a second SDK restart.
    EXPECT_EQ(fake_qx::camera().count("QXAdapterInitLib"), 1);
}

TEST_F(IpUpdateThreaded, DestroyedDuringTheRestartPauseAsksForNoCycle) {
    // The first timing value is the pause after the SDK restart. At one hour it cannot run out
    // during the test, so the worker is sure to be in it or just before it when destroyed.
    updater = std::make_unique<device_ip_update>(ip_update_timing{std::chrono::hours(1), 1ms, std::chrono::hours(1)});
    updater->orvantis_device_set_current_iface(iface(fake_qx::kIfaceId));
    ASSERT_TRUE(updater->set_device_target_net_info(&detector, kMac, "192.168.1.120", "192.168.1.1",
                                                    "255.255.255.0"));
    fake_qx::camera().waitCount("QXAdapterInitLib", 1);
    updater.reset();
    // Read after the reset has joined the worker, so no late request can change the count.
    EXPECT_EQ(detector.refreshes, 0);
}

TEST_F(IpUpdateThreaded, UnpublishedCycleEndsTheWaitAtTheLimit) {
    detector.publish_on_refresh = false;
    detector.waiting = false;
    // The third timing value limits the cycle wait to 1 ms, so the worker finishes although
    // discovery publishes nothing.
    updater = std::make_unique<device_ip_update>(ip_update_timing{0ms, 1ms, 1ms});
    updater->orvantis_device_set_current_iface(iface(fake_qx::kIfaceId));
    runToEnd("192.168.1.120", "255.255.255.0", "192.168.1.1");
    EXPECT_EQ(detector.refreshes, 1);
    // Running into the limit still ends with status 5 and does not change the result, which tells
    // only how the address change itself went.
    EXPECT_EQ(updater->orvantis_device_ip_update_result(), 0);
}

TEST(IpUpdateTexts, MacAddressesCompareWithoutCaseOfTheHexLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"02:00:4f:47:0a:1b", "02:00:4F:47:0A:1B", true},
        {"ab:cd:ef:01:02:03", "AB:CD:EF:01:02:03", true},
        {"02:00:4f:47:0a:1b", "02:00:4f:47:0a:1c", false},
        {"0g:00:00:00:00:00", "0G:00:00:00:00:00", false},  // only a to f are folded
        {"02:00:4f:47:0a:1b", "02:00:4f:47:0a:1b:", false},
        // Only the first 31 characters count.
        {"0123456789012345678901234567890-tail", "0123456789012345678901234567890+other", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(device_ip_update::compare_mac_address(c.a, c.b), c.equal);
    }
}

TEST(IpUpdateTexts, PacksDottedAddressesHighByteFirst) {
    struct Case {
        const char* text;
        uint32_t packed;
    };
    const Case cases[] = {
        {"192.168.1.120", 0xC0A80178}, {"255.255.255.0", 0xFFFFFF00}, {"192.168.1.1", 0xC0A80101},
        {"0.0.0.0", 0},                {"", 0},                      {"1.2.3", 0x01020300},
        {"1..3.4", 0x01000304},        {"x.2.y.4", 0x00020004},      {"256.1.1.1", 0x00010101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(device_ip_update::pack_address(c.text), c.packed);
    }
}

}  // namespace
