// The capture wrapper's two threads against the fake camera: every fetched
// frame reaches the callback with the device block, a callback that throws
// loses only its frame, and register/unregister cycles while frames flow and
// the UI thread switches modes and asks for triggers leave both threads
// joined and every mode's results in its slots.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "CallbackData.h"
#include "CamWrapper.h"
#include "SyntheticCalib.h"
#include "WaitUntil.h"
#include "fake_qx.h"

namespace {

constexpr int kDepthW = 64;
constexpr int kDepthH = 48;
constexpr int kColorW = 128;
constexpr int kColorH = 96;
constexpr float kFocal = 60.0f;
// Bound of every wait: a guard against a hang, never a measured time.
constexpr int kWaitBoundMs = 60000;

// What the fetch thread handed to the callback, for the test thread.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable arrived;
    int frames = 0;
    std::vector<void*> users;
    int throw_on = 0;          // the frame (1-based) whose callback throws; 0: none
    bool parse_images = false;  // push each image into its source queue

    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(kWaitBoundMs), [&] { return frames >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};
Deliveries* deliveries = nullptr;

// The parse functions' hand-over in short: each image into the source queue
// of its stream.
void parseInto(CallbackData& data, QX_FRAME_DATA& frame) {
    for (int i = 0; i < frame.validCount; ++i) {
        QX_IMAGE_CACHE cache;
        map_image_to_cache(frame.image[i], cache);
        const int slot = frame.image[i].componentID == QX_COMPONENT_DEPTH ? QUEUE_DEPTH_SOURCE : QUEUE_COLOR_SOURCE;
        data.queues[slot]->push(cache);
    }
}

void onFrame(QX_FRAME_DATA* frame, void* user) {
    int number = 0;
    {
        std::lock_guard<std::mutex> lock(deliveries->mutex);
        number = ++deliveries->frames;
        deliveries->users.push_back(user);
    }
    deliveries->arrived.notify_all();
    if (deliveries->parse_images) parseInto(*static_cast<CallbackData*>(user), *frame);
    if (number == deliveries->throw_on) throw std::runtime_error("frame callback failed");
}

class CaptureThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        fake_qx::reset();
        deliveries = &seen;
        depth.assign(size_t(kDepthW) * kDepthH, 1000);
        colour.assign(size_t(kColorW) * kColorH * 3, 120);
        frame.validCount = 2;
        setImage(frame.image[0], QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16, kDepthW, kDepthH, depth.data(),
                 depth.size() * 2);
        setImage(frame.image[1], QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB, kColorW, kColorH, colour.data(),
                 colour.size());
        for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) {
            queues[slot] = std::make_unique<Queue<QX_IMAGE_CACHE>>(kFrameQueueCapacity);
            data.queues[slot] = queues[slot].get();
        }
        wrapper.filters.depth_calib = &depth_calib;
        wrapper.filters.color_calib = &color_calib;
    }
    void TearDown() override {
        wrapper.QXUnregisterCallback();
        deliveries = nullptr;
    }

    static void setImage(QX_IMAGE_DATA& image, uint32_t component, int32_t format, int width, int height,
                         void* pixels, size_t bytes) {
        image.componentID = component;
        image.pixelFormat = format;
        image.width = width;
        image.height = height;
        image.buffer = static_cast<uint8_t*>(pixels);
        image.size = static_cast<int32_t>(bytes);
    }

    Deliveries seen;
    std::vector<uint16_t> depth;
    std::vector<uint8_t> colour;
    QX_FRAME_DATA frame{};
    QX_CAMERA_CALIB_INFO depth_calib = SyntheticCalib::pinhole(kDepthW, kDepthH, kFocal);
    QX_CAMERA_CALIB_INFO color_calib = SyntheticCalib::pinhole(kColorW, kColorH, 2 * kFocal);
    std::unique_ptr<Queue<QX_IMAGE_CACHE>> queues[QUEUE_SLOT_COUNT];
    CallbackData data;
    CamWrapper wrapper;
};

// Nothing is fetched until fetching is enabled; then every scripted frame
// reaches the callback with the device block, also the one after a frame
// whose callback threw.
TEST_F(CaptureThreaded, EveryFrameReachesTheCallbackWithTheDeviceBlock) {
    constexpr int kFrames = 3;
    seen.throw_on = 2;
    fake_qx::camera().pushFetches(kFrames, fake_qx::fetchFrame(frame));
    ASSERT_EQ(wrapper.QXRegisterCallback(fake_qx::deviceHandle(), onFrame, &data), 0);
    EXPECT_TRUE(wrapper.fetch_thread_started);
    EXPECT_TRUE(wrapper.process_thread_started);
    EXPECT_EQ(fake_qx::camera().fetchCalls(), 0u);

    wrapper.fetch_enabled.store(true);
    ASSERT_TRUE(seen.waitFor(kFrames));
    wrapper.fetch_enabled.store(false);
    wrapper.QXUnregisterCallback();

    EXPECT_FALSE(wrapper.fetch_thread_started);
    EXPECT_FALSE(wrapper.process_thread_started);
    EXPECT_EQ(seen.count(), kFrames);
    EXPECT_EQ(seen.users, std::vector<void*>(kFrames, &data));
    // A second unregistration only releases the pipeline's data.
    wrapper.QXUnregisterCallback();
    EXPECT_FALSE(wrapper.fetch_thread_started);
}

// Register/unregister cycles with a frame on every fetch. Each cycle runs a
// trigger mode, switches a view mode on from the UI thread and waits until
// that mode's results reach their slot; mode 3 and 4 cycles get their
// software-trigger requests while waiting.
TEST_F(CaptureThreaded, RegisterCyclesWhileFramesFlowAndTheUiSwitchesModes) {
    constexpr int kCycles = 30;
    seen.parse_images = true;
    fake_qx::camera().setDefaultFetch(fake_qx::fetchFrame(frame));
    enum View { Plain, Registration, Color3D };

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const View view = static_cast<View>(cycle % 3);
        const int result_slot = view == Registration ? QUEUE_REGISTRATION_OUTPUT_0
                                : view == Color3D    ? QUEUE_COLOR3D_OUTPUT
                                                     : QUEUE_DEPTH_OUTPUT;
        wrapper.set_trigger_mode(cycle % 5);
        ASSERT_EQ(wrapper.QXRegisterCallback(fake_qx::deviceHandle(), onFrame, &data), 0);
        wrapper.fetch_enabled.store(true);

        wrapper.enable_RGBD_Registration(view == Registration);
        wrapper.enable_Color3D(view == Color3D);
        EXPECT_FALSE(wrapper.rgbd_registration.load() && wrapper.color3d.load());
        queues[result_slot]->clear();
        ASSERT_TRUE(vxtest::waitUntil(
            [&] {
                wrapper.one_soft_trigger_signal();
                return queues[result_slot]->length() > 0;
            },
            kWaitBoundMs))
            << "cycle " << cycle;

        wrapper.fetch_enabled.store(false);
        wrapper.QXUnregisterCallback();
        EXPECT_FALSE(wrapper.fetch_thread_started);
        EXPECT_FALSE(wrapper.process_thread_started);
        EXPECT_TRUE(wrapper.exit_flag.load());
    }
    EXPECT_GE(seen.count(), kCycles);
}

}  // namespace
