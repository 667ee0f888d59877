// The context's interface list, interface handles, device lists and handle
// lookups, through the C API and the test seam that gives the context extra
// interfaces.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "QXApi.h"
#include "TestKinds.h"
#include "api/QxApiFrame.h"
#include "context/QxContext.h"

using orvantis::fieldText;
using vxtest::CameraSpec;
using vxtest::TestInterface;

namespace {

// Starts the library for each test and shuts it down afterwards, so interfaces added by one test
// are gone in the next. Tests act through the C API and use the returned TestInterface to add
// devices, script a discovery through onUpdate and count the calls in updates.
class ContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A failure here skips the test body, but GoogleTest still calls TearDown, so QXDeinitLib
        // runs in that case as well.
        ASSERT_EQ(QXInitLib(), QX_SUCCESS);
        QXSetLogLevel(7);  // the help lines of the refused calls stay off the console
    }
    void TearDown() override { QXDeinitLib(); }

    // Gives the context a test interface and returns it.
    std::shared_ptr<TestInterface> addInterface(const std::string& id) {
        // The test keeps its own shared reference, so it can still read the interface's counters
        // and addresses after calls through the context.
        auto iface = std::make_shared<TestInterface>(id);
        gCtx->appendInterfaceForTest(iface);
        return iface;
    }

    // Returns null when the open fails. The failure is recorded but does not stop the test,
    // because a fatal assertion cannot be used in a function that returns a value.
    QX_INTERFACE_HANDLE open(const char* id) {
        QX_INTERFACE_HANDLE h = nullptr;
        EXPECT_EQ(QXOpenInterface(id, &h), QX_SUCCESS) << id;
        return h;
    }
};

using ContextInterfaces = ContextFixture;

TEST_F(ContextInterfaces, StartsWithTheUsbTcpInterfaceOnly) {
    uint32_t n = 0;
    ASSERT_EQ(QXGetInterfaceNumber(&n), QX_SUCCESS);
    EXPECT_EQ(n, 1u);

    QX_INTERFACE_INFO infos[4];
    // The fill byte marks records that were not written. It is looked for in the first record
    // after a call with capacity 0, and in the second after a call that had room for four but only
    // one interface to report.
    std::memset(infos, 0x5A, sizeof infos);
    uint32_t filled = 77;
    ASSERT_EQ(QXGetInterfaceList(infos, 0, &filled), QX_SUCCESS);
    EXPECT_EQ(filled, 77u) << "nothing copied, count not written";
    EXPECT_EQ(static_cast<unsigned char>(infos[0].name[0]), 0x5A);

    ASSERT_EQ(QXGetInterfaceList(infos, 1, &filled), QX_SUCCESS);
    EXPECT_EQ(filled, 1u);
    EXPECT_STREQ(infos[0].name, "Dpb");
    EXPECT_STREQ(infos[0].id, "usb-dpb");
    EXPECT_EQ(infos[0].type, QX_INTERFACE_TYPE_USB);
    EXPECT_EQ(infos[0].netInfo.ip[0], '\0');

    ASSERT_EQ(QXGetInterfaceList(infos, 4, &filled), QX_SUCCESS);
    EXPECT_EQ(filled, 1u);
    EXPECT_EQ(static_cast<unsigned char>(infos[1].name[0]), 0x5A);

    // The USB/TCP interface finds nothing yet.
    QX_INTERFACE_HANDLE dpb = open("usb-dpb");
    // The update succeeds although no device is found: an empty result is not an error.
    ASSERT_EQ(QXUpdateDeviceList(dpb), QX_SUCCESS);
    ASSERT_EQ(QXGetDeviceNumber(dpb, &n), QX_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
}

// Ids are compared whole and by case, with no trimming: a prefix, a trailing blank and other
// capitals all miss. "Dpb" misses too because it is the interface's name, not its id.
TEST_F(ContextInterfaces, InterfaceIdsMatchExactly) {
    addInterface("test-a");
    const struct {
        const char* id;
        bool held;
    } cases[] = {{"usb-dpb", true}, {"test-a", true},    {"USB-DPB", false}, {"Usb-dpb", false},
                 {"usb-dp", false}, {"usb-dpb ", false}, {"", false},        {"Dpb", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // the value fails the check.
        bool has = !c.held;
        ASSERT_EQ(QXHasInterface(c.id, &has), QX_SUCCESS);
        EXPECT_EQ(has, c.held);
        // A marker that is only compared and never dereferenced. It must survive a refused open.
        QX_INTERFACE_HANDLE h = reinterpret_cast<QX_INTERFACE_HANDLE>(0x1234);
        EXPECT_EQ(QXOpenInterface(c.id, &h), c.held ? QX_SUCCESS : QX_ERR_INVALID_INTERFACE);
        if (!c.held) {
            EXPECT_EQ(h, reinterpret_cast<QX_INTERFACE_HANDLE>(0x1234)) << "handle not written";
        }
    }
}

// Closing neither removes the interface nor invalidates its handle: a second close succeeds and
// the device list can still be read through the same handle.
TEST_F(ContextInterfaces, CloseOnlyClearsTheMark) {
    auto iface = addInterface("test-a");
    iface->add("SN1");
    QX_INTERFACE_HANDLE h = open("test-a");
    // The handle is the address of the interface object, which is what lets the tests compare
    // handles with pointers they hold.
    EXPECT_EQ(h, static_cast<QX_INTERFACE_HANDLE>(iface.get()));
    EXPECT_TRUE(iface->opened());
    EXPECT_EQ(QXCloseInterface(h), QX_SUCCESS);
    EXPECT_EQ(QXCloseInterface(h), QX_SUCCESS);
    EXPECT_FALSE(iface->opened());
    uint32_t n = 0;
    ASSERT_EQ(QXGetDeviceNumber(h, &n), QX_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(QXOpenInterface("test-a", &h), QX_SUCCESS) << "opening again is fine";
}

TEST_F(ContextInterfaces, UnknownInterfaceHandlesAreRefused) {
    auto iface = addInterface("test-a");
    auto cam = iface->add("SN1");
    int local = 0;
    // Null, an address of something else, a real device of this very interface, and an address one
    // byte inside the interface. A handle has to be matched against the held interfaces before it
    // is used, since none of these points to the start of one.
    const QX_INTERFACE_HANDLE bad[] = {nullptr, &local, cam.get(), reinterpret_cast<char*>(iface.get()) + 1};
    for (QX_INTERFACE_HANDLE h : bad) {
        SCOPED_TRACE(h);
        EXPECT_EQ(QXCloseInterface(h), QX_ERR_INVALID_INTERFACE);
        EXPECT_EQ(QXUpdateDeviceList(h), QX_ERR_INVALID_INTERFACE);
        // The outputs start with values a successful call would not leave here, so the checks also
        // show that a refusal writes nothing.
        uint32_t n = 55;
        EXPECT_EQ(QXGetDeviceNumber(h, &n), QX_ERR_INVALID_INTERFACE);
        EXPECT_EQ(n, 55u);
        QX_DEVICE_BASE_INFO info[1];
        uint32_t filled = 55;
        EXPECT_EQ(QXGetDeviceList(h, info, 1, &filled), QX_ERR_INVALID_INTERFACE);
        EXPECT_EQ(filled, 55u);
        bool has = true;
        EXPECT_EQ(QXHasDevice(h, "SN1", &has), QX_ERR_INVALID_INTERFACE);
        EXPECT_TRUE(has) << "value not written";
    }
    // No refused handle was resolved to the nearby real interface, not even the one a byte off.
    EXPECT_EQ(iface->updates, 0);
}

TEST_F(ContextInterfaces, DeviceListsOfAnInterface) {
    auto iface = addInterface("test-a");
    for (const char* sn : {"SN1", "SN2", "SN3"}) iface->add(sn);
    QX_INTERFACE_HANDLE h = open("test-a");

    uint32_t n = 0;
    ASSERT_EQ(QXGetDeviceNumber(h, &n), QX_SUCCESS);
    EXPECT_EQ(n, 3u);

    QX_DEVICE_BASE_INFO infos[3];
    std::memset(infos, 0x5A, sizeof infos);
    uint32_t filled = 0;
    // Room for two of three devices is no error: the first two are copied in the order they were
    // added, and the count tells how many were copied, not how many exist.
    ASSERT_EQ(QXGetDeviceList(h, infos, 2, &filled), QX_SUCCESS);
    EXPECT_EQ(filled, 2u);
    EXPECT_STREQ(infos[0].id, "SN1");
    EXPECT_STREQ(infos[1].id, "SN2");
    EXPECT_STREQ(infos[1].iface.id, "test-a") << "the record carries its interface";
    EXPECT_EQ(static_cast<unsigned char>(infos[2].id[0]), 0x5A);
    ASSERT_EQ(QXGetDeviceList(h, infos, 3, &filled), QX_SUCCESS);
    EXPECT_EQ(filled, 3u);

    for (const auto& [id, held] : std::vector<std::pair<const char*, bool>>{
             {"SN2", true}, {"sn2", false}, {"SN", false}, {"SN22", false}, {"", false}}) {
        bool has = !held;
        ASSERT_EQ(QXHasDevice(h, id, &has), QX_SUCCESS);
        EXPECT_EQ(has, held) << id;
    }

    // The USB/TCP interface's list is its own.
    ASSERT_EQ(QXGetDeviceNumber(open("usb-dpb"), &n), QX_SUCCESS);
    EXPECT_EQ(n, 0u);
}

// A device handle is looked up without naming an interface, so the search has to cover them all.
// The device stays reachable only as long as its interface lists it.
TEST_F(ContextInterfaces, DeviceHandlesAreFoundInEveryInterfaceUntilDropped) {
    auto a = addInterface("test-a");
    auto b = addInterface("test-b");
    auto a1 = a->add("A1");
    auto b1 = b->add("B1");
    auto b2 = b->add("B2");

    EXPECT_EQ(gCtx->GetCameraByHandle(a1.get()), a1);
    EXPECT_EQ(gCtx->GetCameraByHandle(b2.get()), b2);
    int local = 0;
    EXPECT_FALSE(gCtx->GetCameraByHandle(nullptr));
    EXPECT_FALSE(gCtx->GetCameraByHandle(&local));
    EXPECT_FALSE(gCtx->GetCameraByHandle(b.get())) << "an interface is no device";

    // A discovery that no longer finds B2 drops it; a discovery that fails
    // inside the interface still reports success.
    b->onUpdate = [](TestInterface& self) { self.devs().pop_back(); };
    ASSERT_EQ(QXUpdateDeviceList(open("test-b")), QX_SUCCESS);
    // The test still owns b2, so its address is valid and cannot have been reused. The lookup
    // fails because the list no longer holds the device.
    EXPECT_FALSE(gCtx->GetCameraByHandle(b2.get()));
    EXPECT_EQ(gCtx->GetCameraByHandle(b1.get()), b1);
}

// --- All interfaces at once ---------------------------------------------------

using ContextThreaded = ContextFixture;

// The discoveries meet at a common point that can only be reached if all four run at once. Run one
// after another, the first three would time out and only the last would find the count complete,
// giving metAll = 1.
TEST_F(ContextThreaded, AllDiscoveriesRunAtTheSameTime) {
    constexpr int kCount = 4;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int metAll = 0;
    std::vector<std::shared_ptr<TestInterface>> ifaces;
    for (int i = 0; i < kCount; ++i) {
        auto iface = addInterface("test-" + std::to_string(i));
        // Each discovery waits until every other one has started.
        iface->onUpdate = [&](TestInterface&) {
            // The lock guards both counters. The wait gives it up, so the other discoveries can
            // enter and count themselves.
            std::unique_lock<std::mutex> lock(m);
            ++arrived;
            cv.notify_all();
            if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kCount; })) ++metAll;
        };
        ifaces.push_back(iface);
    }
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    // Read without the lock, which relies on the update call returning only after its discoveries
    // have ended.
    EXPECT_EQ(metAll, kCount);
    for (const auto& iface : ifaces) EXPECT_EQ(iface->updates, 1);
}

// With the built-in interface the context holds 46. A count of exactly 1 shows that none is
// skipped and none is updated twice when there are many.
TEST_F(ContextThreaded, MoreThanThirtyInterfacesAreAllUpdated) {
    std::vector<std::shared_ptr<TestInterface>> ifaces;
    for (int i = 0; i < 45; ++i) ifaces.push_back(addInterface("test-" + std::to_string(i)));
    ASSERT_EQ(QXUpdateAllDeviceList(), QX_SUCCESS);
    for (const auto& iface : ifaces) EXPECT_EQ(iface->updates, 1);
}

// A network discovery that waits for answers holds no lock of the context:
// calls on devices and lists of every interface, its own included, go on.
TEST_F(ContextThreaded, DeviceAndListCallsGoOnWhileANetworkDiscoveryWaits) {
    auto plain = addInterface("test-a");
    auto cam = plain->add("A1");
    auto gev = std::make_shared<vxtest::ScriptedGevInterface>(vxtest::ethernetAdapter());
    gev->answering = {{"SN1", "192.168.1.20", "M"}};
    // A first discovery fills the list with SN1 before the blocking hook is set. The calls made
    // during the second discovery can then be checked against a known list.
    gev->updateDeviceList();
    gCtx->appendInterfaceForTest(gev);
    QX_INTERFACE_HANDLE gevHandle = open(fieldText(gev->info().id).c_str());

    // The next discovery waits until the calls below are done, or gives up
    // after a generous bound so that a call stuck behind it shows as a
    // failure instead of a hang.
    std::mutex m;
    std::condition_variable cv;
    bool discovering = false;
    bool callsDone = false;
    bool releasedByCalls = false;
    gev->onDiscover = [&] {
        std::unique_lock<std::mutex> lock(m);
        discovering = true;
        cv.notify_all();
        // The predicate's result tells the two endings apart: true when the calls finished first,
        // false when the 30 seconds ran out.
        releasedByCalls = cv.wait_for(lock, std::chrono::seconds(30), [&] { return callsDone; });
    };
    QX_STATUS updateStatus = QX_ERR_ERROR;
    // From here until the join only non-fatal checks are used. An early return would destroy a
    // thread that is still joinable, which ends the program.
    std::thread update([&] { updateStatus = QXUpdateAllDeviceList(); });
    {
        // The calls below prove something only while the discovery is waiting, so they start after
        // it has reported itself.
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return discovering; });
    }

    QX_DEVICE_BASE_INFO info{};
    EXPECT_EQ(QXGetDeviceInfo(cam.get(), &info), QX_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(QXGetInterfaceNumber(&n), QX_SUCCESS);
    // The interface being searched answers from its previous list, so it still reports the one
    // camera found earlier.
    EXPECT_EQ(QXGetDeviceNumber(gevHandle, &n), QX_SUCCESS);
    EXPECT_EQ(n, 1u);
    uint32_t filled = 0;
    EXPECT_EQ(QXGetDeviceList(gevHandle, &info, 1, &filled), QX_SUCCESS);
    EXPECT_STREQ(info.id, "SN1");
    bool has = false;
    EXPECT_EQ(QXHasDevice(gevHandle, "SN1", &has), QX_SUCCESS);
    EXPECT_TRUE(has);
    // A discovery on another interface also completes while the overall update is still running.
    EXPECT_EQ(QXUpdateDeviceList(open("test-a")), QX_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(m);
        callsDone = true;
    }
    cv.notify_all();
    // The join must come before the checks: updateStatus is written by that thread without a lock.
    update.join();
    // A call stuck behind the discovery would still succeed once the bound expired, so its status
    // alone would hide the delay. This flag shows it.
    EXPECT_TRUE(releasedByCalls) << "the calls waited for the discovery";
    EXPECT_EQ(updateStatus, QX_SUCCESS);
    EXPECT_EQ(gevHandle, static_cast<QX_INTERFACE_HANDLE>(gev.get()));
}

// One discovery throws, yet the others are neither cancelled nor left running: each has been
// counted once by the time the error is returned. The exception arrives as a status code and does
// not cross the C API.
TEST_F(ContextThreaded, AFailureReachesTheCallerAfterEveryDiscoveryEnded) {
    std::vector<std::shared_ptr<TestInterface>> ifaces;
    for (int i = 0; i < 5; ++i) ifaces.push_back(addInterface("test-" + std::to_string(i)));
    ifaces[1]->onUpdate = [](TestInterface&) { throw std::bad_alloc(); };
    EXPECT_EQ(QXUpdateAllDeviceList(), QX_ERR_OUT_OF_MEMORY);
    for (const auto& iface : ifaces) EXPECT_EQ(iface->updates, 1);
    // The hook still throws, so the same error is expected again. The point is that the second
    // call runs and returns normally after the first failure.
    EXPECT_EQ(QXUpdateAllDeviceList(), QX_ERR_OUT_OF_MEMORY) << "the context stays usable";
}

}  // namespace
