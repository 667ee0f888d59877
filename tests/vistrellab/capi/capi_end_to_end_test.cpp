// The application's order of calls through the C API, end to end, against a
// test camera whose producer thread fills frames like a transport: interfaces,
// device list, open, components, typed features of all seven kinds, buffer
// size, lending, capture with 1000 fetch and lend-again cycles, stop, clear,
// close and library stop. Also the frame layouts an application sees and the
// fetch waits that stop ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/CapiFixture.h"

using vxtest::kColor;
using vxtest::kDepth;
using vxtest::kDevice;
using vxtest::kLeftIR;
using vxtest::stampOf;
using vxtest::StreamCamera;

namespace {

// The event arrives on another thread than the one that checks it, so the counter is atomic. The
// user pointer beside it is plain and may only be read after that thread has been joined.
std::atomic<int> gOfflineEvents{0};
void* gOfflineUser = nullptr;

void onEvent(QX_EVENT_INFO* info, void* user) {
    if (info != nullptr && info->eventId == QX_EVENT_DEVICE_OFFLINE) {
        // The pointer is stored before the counter is raised, so whoever sees the new count also
        // sees the pointer.
        gOfflineUser = user;
        ++gOfflineEvents;
    }
}

using CapiThreaded = vxtest::CapiFixture;

// One pass through the whole life of a camera in the order an application uses. The order matters:
// components and modes decide the buffer size, buffers are lent before the start, and the queue is
// cleared after the stop.
TEST_F(CapiThreaded, ApplicationOrderEndToEnd) {
    // The counter is a global and would keep its value if the test were repeated in the same
    // process.
    gOfflineEvents = 0;
    // No post-process: the speckle filter would clear the depth stamps.
    std::shared_ptr<StreamCamera> cam =
        iface->addStream("SC0001", vxtest::streamDescriptor("SC0001", vxtest::kNoPostProcess));
    // The camera produces frames by itself, since this test sends no trigger.
    cam->continuous = true;

    // Interfaces.
    ASSERT_EQ(QX_SUCCESS, QXUpdateInterfaceList());
    uint32_t ifaceCount = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInterfaceNumber(&ifaceCount));
    std::vector<QX_INTERFACE_INFO> ifaces(ifaceCount);
    uint32_t filled = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInterfaceList(ifaces.data(), ifaceCount, &filled));
    bool listed = false;
    // Other interfaces may be listed too, so the test camera's interface is searched for by its id
    // instead of expected at a fixed place.
    for (uint32_t i = 0; i < filled; ++i) listed |= std::strcmp(ifaces[i].id, "test-cams") == 0;
    ASSERT_TRUE(listed);
    QX_INTERFACE_HANDLE ih = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXOpenInterface("test-cams", &ih));

    // Devices.
    ASSERT_EQ(QX_SUCCESS, QXUpdateDeviceList(ih));
    uint32_t devCount = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceNumber(ih, &devCount));
    ASSERT_EQ(1u, devCount);
    QX_DEVICE_BASE_INFO devInfo{};
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceList(ih, &devInfo, 1, &filled));
    ASSERT_EQ(1u, filled);
    QX_DEV_HANDLE dev = nullptr;
    // All bits set, so that the 0 checked below must have been written by the open.
    QX_FW_ERRORCODE fw = 0xFFFFFFFFu;
    ASSERT_EQ(QX_SUCCESS, QXOpenDevice(ih, devInfo.id, &dev, &fw));
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(0u, fw);
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &devInfo));
    EXPECT_STREQ("Orvantis", devInfo.vendorName);
    EXPECT_EQ(2, devInfo.firmwareVersion.major);
    EXPECT_EQ(7, devInfo.firmwareVersion.patch);

    // Components.
    QX_COMPONENT_ID ids = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetComponentIDs(dev, &ids));
    EXPECT_EQ(kDevice | kDepth | kLeftIR | kColor, ids);
    ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth | kColor));

    // Typed features of all seven kinds.
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, vxtest::kDepth64));
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kColor, 0x3109, vxtest::kColor32));
    ASSERT_EQ(QX_SUCCESS, QXSetInt(dev, kDepth, 0x1010, 40));
    int32_t i = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, 0x1010, &i));
    EXPECT_EQ(40, i);
    ASSERT_EQ(QX_SUCCESS, QXSetFloat(dev, kDepth, 0x2020, 2.5f));
    float f = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetFloat(dev, kDepth, 0x2020, &f));
    EXPECT_EQ(2.5f, f);
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3030, 2));
    uint32_t e = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetEnum(dev, kDepth, 0x3030, &e));
    EXPECT_EQ(2u, e);
    ASSERT_EQ(QX_SUCCESS, QXSetBool(dev, kDepth, 0x4040, false));
    bool b = true;
    ASSERT_EQ(QX_SUCCESS, QXGetBool(dev, kDepth, 0x4040, &b));
    EXPECT_FALSE(b);
    ASSERT_EQ(QX_SUCCESS, QXSetString(dev, kDepth, 0x5050, "hello"));
    // The buffer is exactly as long as reported and is then read as a C string, so the length has
    // to include the terminating zero.
    uint32_t len = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetStringLength(dev, kDepth, 0x5050, &len));
    std::vector<char> text(len);
    ASSERT_EQ(QX_SUCCESS, QXGetString(dev, kDepth, 0x5050, text.data(), len));
    EXPECT_STREQ("hello", text.data());
    const uint8_t blob[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(QX_SUCCESS, QXSetByteArray(dev, kDepth, 0x6060, blob, sizeof blob));
    uint8_t blobBack[8] = {};
    ASSERT_EQ(QX_SUCCESS, QXGetByteArray(dev, kDepth, 0x6060, blobBack, sizeof blobBack));
    EXPECT_EQ(0, std::memcmp(blob, blobBack, sizeof blob));
    QX_CAMERA_EXTRINSIC ext{};
    ext.data[3] = 12.5f;
    ASSERT_EQ(QX_SUCCESS, QXSetStruct(dev, kDepth, 0x7001, &ext, sizeof ext));
    QX_CAMERA_EXTRINSIC extBack{};
    ASSERT_EQ(QX_SUCCESS, QXGetStruct(dev, kDepth, 0x7001, &extBack, sizeof extBack));
    EXPECT_EQ(12.5f, extBack.data[3]);
    // The writes reached the device.
    EXPECT_EQ(40, cam->deviceValue<int32_t>(kDepth | 0x1010));
    EXPECT_EQ(2.5f, cam->deviceValue<float>(kDepth | 0x2020));

    // Buffers.
    uint32_t size = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
    // Depth takes 64 * 48 * 2 = 6144 bytes and colour 32 * 24 * 2 = 1536, together 7680. The sum
    // is the buffer size, and the first number is also where colour begins.
    constexpr uint32_t kDepthBytes = 64 * 48 * 2;
    constexpr uint32_t kColorBytes = 32 * 24 * 2;
    ASSERT_EQ(kDepthBytes + kColorBytes, size);
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(size));
    // The addresses lent are remembered, so that each fetched frame can be shown to lie in memory
    // the application supplied.
    std::set<const uint8_t*> lent;
    for (auto& m : buffers) {
        ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, m.data(), size));
        lent.insert(m.data());
    }
    // The user pointer is only an address to recognise later; the callback passes it back and does
    // not read through it.
    ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, onEvent, &gOfflineEvents));

    // Capture: 1000 fetches, each buffer lent again right away.
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    // Starting from 0 means that the first index has to be at least 1.
    int32_t last = 0;
    for (int n = 0; n < 1000; ++n) {
        QX_FRAME_DATA frame{};
        ASSERT_EQ(QX_SUCCESS, QXFetchFrame(dev, &frame, 10000)) << n;
        auto* base = static_cast<uint8_t*>(frame.userBuffer);
        ASSERT_EQ(1u, lent.count(base)) << n;
        ASSERT_EQ(static_cast<int32_t>(size), frame.bufferSize);
        ASSERT_EQ(2, frame.validCount);
        ASSERT_EQ(kDepth, frame.image[0].componentID);
        ASSERT_EQ(base, frame.image[0].buffer);
        ASSERT_EQ(kColor, frame.image[1].componentID);
        ASSERT_EQ(base + kDepthBytes, frame.image[1].buffer);
        // The index only has to grow. A gap is accepted, so a frame skipped for want of a free
        // buffer does not fail the test.
        ASSERT_GT(frame.image[0].imageIndex, last) << "frame delivered twice or out of order";
        last = frame.image[0].imageIndex;
        // Both images must carry the index of the same frame. The last byte holds the low eight
        // bits of it, for example 44 for index 300, and would differ if the end of an image were
        // left from an older frame.
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(last, frame.image[k].imageIndex);
            ASSERT_EQ(static_cast<uint32_t>(last), stampOf(frame.image[k])) << n;
            ASSERT_EQ(static_cast<uint8_t>(last), frame.image[k].buffer[frame.image[k].size - 1]) << n;
        }
        // From here the producer may write into the memory again, so the checks on the images have
        // to come before this call.
        ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, base, size)) << n;
    }
    std::thread offline([&] { cam->notifyOffline(); });
    // The join makes sure the callback has finished, and it makes reading the plain user pointer
    // below well defined.
    offline.join();
    EXPECT_EQ(1, gOfflineEvents.load());
    EXPECT_EQ(&gOfflineEvents, gOfflineUser);

    ASSERT_EQ(QX_SUCCESS, QXStopCapture(dev));
    QX_FRAME_DATA after{};
    EXPECT_EQ(QX_ERR_IDLE, QXFetchFrame(dev, &after, 0));
    ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
    // Stop alone leaves the lent buffers with the camera. Only after the clear are none left
    // there.
    EXPECT_EQ(0u, cam->frameBufferManager().emptyCount());
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    // The producer thread must have ended with the close, because it writes into memory that this
    // test owns.
    EXPECT_FALSE(cam->producerRunning());
    ASSERT_EQ(QX_SUCCESS, QXCloseInterface(ih));
    cam.reset();
    ASSERT_EQ(QX_SUCCESS, QXDeinitLib());
    // The handle is stale by now, so the state of the library has to be tested before the handle
    // is looked up.
    EXPECT_EQ(QX_ERR_NOT_INITIALIZED, QXGetDeviceInfo(dev, &devInfo));
}

// What QXGetFrameBufferSize reports and where the fetched images lie, for
// layouts of full-size and packed formats; frames come oldest first.
TEST_F(CapiThreaded, FrameLayoutsAsTheApplicationSeesThem) {
    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    ASSERT_NE(nullptr, dev);

    // In the first case depth is 640 * 480 * 2 = 614400 bytes and colour 1280 * 960 * 2 = 2457600,
    // which gives 3072000. In the second, 1281 * 3 = 3843 pixels of 10 bits are 38430 bits or
    // 4803.75 bytes: the image size is rounded down to 4803, the buffer volume up to 4804.
    struct Case {
        const char* name;
        uint32_t components;
        uint32_t depthMode, colorMode;
        uint32_t volume;
        std::vector<std::pair<uint32_t, std::pair<int32_t, uint32_t>>> images;  // component, size, offset
    } cases[] = {
        {"depth 640x480 DEPTH16 + colour 1280x960 YUYV",
         kDepth | kColor,
         vxtest::kDepth640,
         vxtest::kColor1280,
         3072000,
         {{kDepth, {614400, 0}}, {kColor, {2457600, 614400}}}},
        {"left IR 1281x3 packed 10-bit", kLeftIR, vxtest::kDepth640, vxtest::kColor1280, 4804, {{kLeftIR, {4803, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The enabled mask outlives a capture, so each case clears what the one before it left on.
        ASSERT_EQ(QX_SUCCESS, QXDisableComponents(dev, kDepth | kLeftIR | kColor));
        ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, c.components));
        // Both modes are set in each case, but only enabled components count: the left IR case is
        // 4804 bytes whatever depth and colour are set to.
        ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, c.depthMode));
        ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kColor, 0x3109, c.colorMode));
        uint32_t size = 0;
        ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
        EXPECT_EQ(c.volume, size);

        std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(size));
        EXPECT_EQ(QX_ERR_WRONG_SIZE, QXEnqueueBuffer(dev, memory[0].data(), size - 1));
        for (auto& m : memory) ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, m.data(), size));
        ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
        // The camera counts its frames across all the cases, so the waits below are relative to
        // this number.
        const int before = cam->produced();
        ASSERT_EQ(QX_SUCCESS, QXSendSoftTrigger(dev));
        // Waiting after each trigger keeps the two frames apart and leaves both in the queue
        // before the first fetch. Without that, the order of delivery would not be tested.
        ASSERT_TRUE(cam->waitProduced(before + 1));
        ASSERT_EQ(QX_SUCCESS, QXSendSoftTrigger(dev));
        ASSERT_TRUE(cam->waitProduced(before + 2));
        int32_t previous = 0;
        for (int n = 0; n < 2; ++n) {
            QX_FRAME_DATA frame{};
            ASSERT_EQ(QX_SUCCESS, QXFetchFrame(dev, &frame, 5000));
            EXPECT_GT(frame.image[0].imageIndex, previous) << "oldest first";
            previous = frame.image[0].imageIndex;
            auto* base = static_cast<uint8_t*>(frame.userBuffer);
            ASSERT_EQ(static_cast<int32_t>(c.images.size()), frame.validCount);
            for (std::size_t k = 0; k < c.images.size(); ++k) {
                EXPECT_EQ(c.images[k].first, frame.image[k].componentID);
                EXPECT_EQ(c.images[k].second.first, frame.image[k].size);
                EXPECT_EQ(base + c.images[k].second.second, frame.image[k].buffer);
            }
        }
        ASSERT_EQ(QX_SUCCESS, QXStopCapture(dev));
        // The buffers belong to this round of the loop and are freed at its end, and the next case
        // needs another size, so the camera must let go of them here.
        ASSERT_EQ(QX_SUCCESS, QXClearBufferQueue(dev));
    }
}

// A fetch waiting without limit is ended by stop; a fetch after stop is
// refused because the camera no longer captures.
TEST_F(CapiThreaded, StopEndsAWaitingFetch) {
    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    std::vector<uint8_t> memory;
    ASSERT_NO_FATAL_FAILURE(startDepth64(dev, memory));

    // The fetch runs on its own thread with -1, a wait without limit. No trigger is sent before
    // the stop.
    auto fetch = std::async(std::launch::async, [dev] {
        QX_FRAME_DATA frame{};
        return QXFetchFrame(dev, &frame, -1);
    });
    // Stop until the waiting fetch has returned (it may not wait yet when the
    // first stop comes; a fetch after stop is refused at once).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int stopStatus = QXStopCapture(dev);
    EXPECT_EQ(QX_SUCCESS, stopStatus);
    // The loop only polls and does not stop again, so the single stop above has to be enough to
    // end the fetch.
    while (fetch.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit) {
    }
    ASSERT_EQ(std::future_status::ready, fetch.wait_for(std::chrono::seconds(0)));
    const int status = fetch.get();
    // Both answers are right, depending on timing: QX_ERR_TIMEOUT if the fetch was already waiting
    // when the stop came, QX_ERR_IDLE if it entered only afterwards.
    EXPECT_TRUE(status == QX_ERR_TIMEOUT || status == QX_ERR_IDLE) << status;

    QX_FRAME_DATA frame{};
    EXPECT_EQ(QX_ERR_IDLE, QXFetchFrame(dev, &frame, 50));
    // Stop keeps the lending (lending the same memory again is refused), and
    // the next capture fills it.
    ASSERT_EQ(QX_ERR_INVALID_PARAMETER, QXEnqueueBuffer(dev, memory.data(), static_cast<uint32_t>(memory.size())));
    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    ASSERT_EQ(QX_SUCCESS, QXSendSoftTrigger(dev));
    ASSERT_EQ(QX_SUCCESS, QXFetchFrame(dev, &frame, 10000));
    EXPECT_EQ(memory.data(), frame.userBuffer);
    // The camera is still capturing here; the close has to succeed without a stop before it.
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

}  // namespace
