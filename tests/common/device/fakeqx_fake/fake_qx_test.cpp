// The fake camera's promises the device-layer tests rely on: scripted
// statuses reach exactly the call they name, fetch answers come in script
// order and a held fetch stops the fetching thread after exactly n calls,
// injected events reach the registered callback, and the fake's handles
// are refused by the real SDK.
#include "QXApiAdapter.h"
#include "fake_qx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using fake_qx::camera;

class FakeQx : public ::testing::Test {
protected:
    void SetUp() override { fake_qx::reset(); }

    // The steps of a device open up to the component mask.
    static QX_STATUS openSequence(QX_DEV_HANDLE* device) {
        QX_INTERFACE_HANDLE iface = nullptr;
        if (QX_STATUS s = QXAdapterOpenInterface(fake_qx::kIfaceId, &iface); s != QX_SUCCESS) return s;
        QX_STATUS opened = QXAdapterOpenDevice(iface, fake_qx::kDeviceId, device, nullptr);
        return opened;
    }
};

TEST_F(FakeQx, DefaultCameraAnswersTheOpenSequence) {
    QX_DEV_HANDLE device = nullptr;
    ASSERT_EQ(openSequence(&device), QX_SUCCESS);
    uint32_t mask = 0;
    ASSERT_EQ(QXAdapterGetComponentIDs(device, &mask), QX_SUCCESS);
    EXPECT_EQ(mask, fake_qx::kDefaultComponents);

    QX_CAMERA_CALIB_INFO calib{};
    ASSERT_EQ(QXAdapterGetStruct(device, QX_COMPONENT_COLOR, fake_qx::kFeatCalibration, &calib, sizeof(calib)),
              QX_SUCCESS);
    EXPECT_FLOAT_EQ(calib.intrinsic.data[0], fake_qx::kColorFx);
    uint32_t count = 0;
    ASSERT_EQ(QXAdapterGetEnumEntryCount(device, QX_COMPONENT_DEPTH, fake_qx::kFeatImageMode, &count), QX_SUCCESS);
    EXPECT_EQ(count, 3u);

    bool has = true;
    ASSERT_EQ(QXAdapterHasFeature(device, QX_COMPONENT_DEVICE, fake_qx::kFeatTrigger, &has), QX_SUCCESS);
    EXPECT_FALSE(has);
    camera().setTriggerFeature(true);
    ASSERT_EQ(QXAdapterHasFeature(device, QX_COMPONENT_DEVICE, fake_qx::kFeatTrigger, &has), QX_SUCCESS);
    EXPECT_TRUE(has);

    std::vector<uint8_t> block(fake_qx::kTriggerStructBytes, 0);
    block[0] = 2;
    ASSERT_EQ(QXAdapterSetStruct(device, QX_COMPONENT_DEVICE, fake_qx::kFeatTriggerStruct, block.data(),
                                 static_cast<uint32_t>(block.size())),
              QX_SUCCESS);
    EXPECT_EQ(camera().writes(QX_COMPONENT_DEVICE, fake_qx::kFeatTriggerStruct),
              std::vector<std::vector<uint8_t>>{block});
}

// Each rule answers only the calls it names; everything else still works.
TEST_F(FakeQx, RulesAnswerOnlyTheCallsTheyName) {
    struct Case {
        const char* what;
        fake_qx::Rule rule;
        std::vector<QX_STATUS> expected;  // three GetEnum calls: depth, colour, depth
    };
    const std::vector<Case> cases = {
        {"every call", {"QXAdapterGetEnum", QX_ERR_TIMEOUT}, {QX_ERR_TIMEOUT, QX_ERR_TIMEOUT, QX_ERR_TIMEOUT}},
        {"second call only", {"QXAdapterGetEnum", QX_ERR_BUSY, 2}, {QX_SUCCESS, QX_ERR_BUSY, QX_SUCCESS}},
        {"one component",
         {"QXAdapterGetEnum", QX_ERR_DEVICE, 0, QX_COMPONENT_DEPTH, fake_qx::kFeatImageMode},
         {QX_ERR_DEVICE, QX_SUCCESS, QX_ERR_DEVICE}},
        {"second call of one component",
         {"QXAdapterGetEnum", QX_ERR_DEVICE, 2, QX_COMPONENT_DEPTH, fake_qx::kAny},
         {QX_SUCCESS, QX_SUCCESS, QX_ERR_DEVICE}},
        {"another call", {"QXAdapterSetEnum", QX_ERR_DEVICE}, {QX_SUCCESS, QX_SUCCESS, QX_SUCCESS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_qx::reset();
        QX_DEV_HANDLE device = nullptr;
        ASSERT_EQ(openSequence(&device), QX_SUCCESS);
        camera().addRule(c.rule);
        std::vector<QX_STATUS> got;
        for (uint32_t component : {QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR, QX_COMPONENT_DEPTH}) {
            uint32_t value = 0;
            got.push_back(QXAdapterGetEnum(device, component, fake_qx::kFeatImageMode, &value));
        }
        EXPECT_EQ(got, c.expected);
        const auto logged = camera().calls("QXAdapterGetEnum");
        ASSERT_EQ(logged.size(), 3u);
        EXPECT_EQ(logged[2].status, c.expected[2]);
    }
}

// A firmware init error still leaves the camera open, as the SDK does; any
// other open failure leaves it closed.
TEST_F(FakeQx, FirmwareInitErrorStillOpensTheCamera) {
    for (QX_STATUS status : {QX_ERR_FIRMWARE_INIT, QX_ERR_DEVICE}) {
        SCOPED_TRACE(status);
        fake_qx::reset();
        camera().fail("QXAdapterOpenDevice", status);
        QX_DEV_HANDLE device = nullptr;
        EXPECT_EQ(openSequence(&device), status);
        EXPECT_EQ(camera().deviceOpen(), status == QX_ERR_FIRMWARE_INIT);
        EXPECT_EQ(camera().interfacesOpen(), 1);
    }
}

// The fake is called from the viewer's fetch and event threads while the
// test thread scripts it: these run in the ThreadSanitizer selection.
using FakeQxThreaded = FakeQx;

// A fetching thread meets the script in order, then the default; a hold
// after n calls stops it inside the fake until released.
TEST_F(FakeQxThreaded, FetchAnswersFollowTheScriptAndTheHold) {
    QX_DEV_HANDLE device = nullptr;
    ASSERT_EQ(openSequence(&device), QX_SUCCESS);
    std::vector<uint8_t> pixels(4 * 2 * 2, 7);
    QX_FRAME_DATA frame{};
    frame.validCount = 1;
    frame.image[0].componentID = QX_COMPONENT_DEPTH;
    frame.image[0].width = 4;
    frame.image[0].height = 2;
    frame.image[0].pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
    frame.image[0].size = static_cast<int32_t>(pixels.size());
    frame.image[0].buffer = pixels.data();
    camera().pushFetch(fake_qx::fetchFrame(frame));
    camera().pushFetch(fake_qx::fetchStatus(QX_ERR_NO_DATA));
    camera().pushFetch(fake_qx::fetchFrame(frame));

    std::vector<QX_STATUS> statuses;
    std::vector<uint8_t*> buffers;
    std::atomic<bool> stop{false};
    {
        fake_qx::FetchHold hold(4);
        std::thread fetcher([&] {
            while (!stop.load()) {
                QX_FRAME_DATA got{};
                statuses.push_back(QXAdapterFetchFrame(device, &got, 50));
                buffers.push_back(got.image[0].buffer);
            }
        });
        camera().waitCount("QXAdapterFetchFrame", 4);
        camera().waitFetchHeld();
        EXPECT_EQ(camera().fetchCalls(), 4u);
        EXPECT_EQ(statuses, (std::vector<QX_STATUS>{QX_SUCCESS, QX_ERR_NO_DATA, QX_SUCCESS, QX_ERR_TIMEOUT}));
        EXPECT_EQ(buffers[0], pixels.data());
        EXPECT_EQ(buffers[1], nullptr);
        stop.store(true);
        camera().releaseFetch();
        fetcher.join();
    }
    EXPECT_EQ(camera().count("QXAdapterFetchFrame"), 5);
    EXPECT_EQ(camera().calls("QXAdapterFetchFrame")[0].value, 50.0);
}

// Stopping the capture lets a held fetch go on, so a thread held in the
// fake can still be joined by a stop.
TEST_F(FakeQxThreaded, StopCaptureReleasesAHeldFetch) {
    QX_DEV_HANDLE device = nullptr;
    ASSERT_EQ(openSequence(&device), QX_SUCCESS);
    camera().holdFetchAfter(0);
    std::thread fetcher([&] {
        QX_FRAME_DATA got{};
        QXAdapterFetchFrame(device, &got, 50);
    });
    camera().waitFetchHeld();
    EXPECT_EQ(camera().fetchCalls(), 0u);
    EXPECT_EQ(QXAdapterStopCapture(device), QX_SUCCESS);
    fetcher.join();
    EXPECT_EQ(camera().fetchCalls(), 1u);
}

struct EventSeen {
    std::atomic<int> calls{0};
    std::atomic<int32_t> id{0};
    std::atomic<bool> otherThread{false};
    std::thread::id injector;
};

void recordEvent(QX_EVENT_INFO* event, void* user) {
    auto* seen = static_cast<EventSeen*>(user);
    seen->id = event->eventId;
    seen->otherThread = std::this_thread::get_id() != seen->injector;
    ++seen->calls;
}

TEST_F(FakeQxThreaded, InjectedEventsReachTheRegisteredCallback) {
    EXPECT_FALSE(camera().injectEvent());
    QX_DEV_HANDLE device = nullptr;
    ASSERT_EQ(openSequence(&device), QX_SUCCESS);
    EventSeen seen;
    seen.injector = std::this_thread::get_id();
    ASSERT_EQ(QXAdapterRegisterEventCallback(device, recordEvent, &seen), QX_SUCCESS);

    ASSERT_TRUE(camera().injectEventOnThread());
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(seen.id.load(), QX_EVENT_DEVICE_OFFLINE);
    EXPECT_TRUE(seen.otherThread.load());
    ASSERT_TRUE(camera().injectEvent(7));
    EXPECT_EQ(seen.id.load(), 7);
    EXPECT_FALSE(seen.otherThread.load());

    ASSERT_EQ(QXAdapterCloseDevice(device, false), QX_SUCCESS);
    EXPECT_FALSE(camera().injectEvent());
    EXPECT_EQ(seen.calls.load(), 2);
}

// The viewer calls a few SDK functions directly with the device handle;
// with the fake's handle they must fail, not crash.
TEST_F(FakeQx, RealSdkRefusesTheFakeHandle) {
    QXInternalFunc* internal = nullptr;
    ASSERT_EQ(CreateQXInternalFunc(&internal), QX_SUCCESS);
    ASSERT_NE(internal, nullptr);
    std::vector<char> text(64, 'x');
    EXPECT_NE(internal->QXGetDeviceDescriptor(fake_qx::deviceHandle(), text.data(), static_cast<int>(text.size())),
              QX_SUCCESS);
    ASSERT_EQ(_QXInitLib(), QX_SUCCESS);
    EXPECT_NE(internal->QXGetDeviceDescriptor(fake_qx::deviceHandle(), text.data(), static_cast<int>(text.size())),
              QX_SUCCESS);
    EXPECT_EQ(ReleaseQXInternalFunc(&internal), QX_SUCCESS);
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
}

}  // namespace
