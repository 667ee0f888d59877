// A started SDK with the USB/TCP interface open and one emulator process to
// open by IP, plus the capture steps the end-to-end tests share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorProcess.h"
#include "QXApi.h"

namespace dpbcamtest {

inline constexpr uint32_t kDepth = QX_COMPONENT_DEPTH;
inline constexpr uint32_t kColor = QX_COMPONENT_COLOR;
inline constexpr uint32_t kLeftIR = QX_COMPONENT_LEFT_IR;
inline constexpr uint32_t kRightIR = QX_COMPONENT_RIGHT_IR;
inline constexpr uint32_t kDevice = QX_COMPONENT_DEVICE;
inline constexpr uint32_t kLaser = QX_COMPONENT_LASER;
inline constexpr uint32_t kImu = QX_COMPONENT_IMU;
inline constexpr uint32_t kImageComponents = kDepth | kColor | kLeftIR | kRightIR;

class DpbCamFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(7);
        ASSERT_EQ(QX_SUCCESS, QXOpenInterface("usb-dpb", &iface));
    }

    void TearDown() override {
        if (dev != nullptr) QXCloseDevice(dev, false);
        dev = nullptr;
        QXDeinitLib();
        emulator.stop();
    }

    // Starts the emulator; fast frames unless the test asks otherwise.
    void startEmulator(std::vector<std::string> args = {}) {
        bool hasFps = false;
        for (const auto& a : args) hasFps = hasFps || a == "--fps";
        if (!hasFps) {
            args.push_back("--fps");
            args.push_back("100");
        }
        std::string error;
        ASSERT_TRUE(emulator.start(args, error)) << error;
    }

    // Starts the emulator and opens its camera by IP.
    void openCamera(std::vector<std::string> args = {}) {
        ASSERT_NO_FATAL_FAILURE(startEmulator(std::move(args)));
        ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(iface, emulator.address().c_str(), &dev));
        ASSERT_NE(dev, nullptr);
    }

    // Enables exactly `components` and lends `count` buffers of the frame size.
    void lendBuffers(uint32_t components, int count = 4) {
        QX_COMPONENT_ID enabled = 0;
        ASSERT_EQ(QX_SUCCESS, QXGetEnabledComponents(dev, &enabled));
        if (enabled != 0) {
            ASSERT_EQ(QX_SUCCESS, QXDisableComponents(dev, enabled));
        }
        ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, components));
        ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &frameSize));
        ASSERT_GT(frameSize, 0u);
        buffers.assign(static_cast<size_t>(count), std::vector<uint8_t>(frameSize));
        for (auto& b : buffers) ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, b.data(), frameSize));
    }

    // Fetches one frame (bounded wait) and lends its buffer again.
    QX_STATUS fetchAndRelend(QX_FRAME_DATA& frame, int timeoutMs = 3000) {
        std::memset(&frame, 0, sizeof frame);
        const QX_STATUS st = QXFetchFrame(dev, &frame, timeoutMs);
        if (st == QX_SUCCESS) {
            const QX_STATUS back = QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize));
            EXPECT_EQ(QX_SUCCESS, back);
        }
        return st;
    }

    static const QX_IMAGE_DATA* imageOf(const QX_FRAME_DATA& frame, uint32_t component) {
        for (int i = 0; i < frame.validCount && i < QX_FRAME_MAX_IMAGES; ++i) {
            if (frame.image[i].componentID == component) return &frame.image[i];
        }
        return nullptr;
    }

    static uint32_t componentsOf(const QX_FRAME_DATA& frame) {
        uint32_t mask = 0;
        for (int i = 0; i < frame.validCount && i < QX_FRAME_MAX_IMAGES; ++i) mask |= frame.image[i].componentID;
        return mask;
    }

    // The frame number the emulator stamped into an image's first bytes.
    static uint32_t stampOf(const QX_IMAGE_DATA& image) {
        uint32_t n = 0;
        if (image.buffer != nullptr && image.size >= 8) std::memcpy(&n, image.buffer, sizeof n);
        return n;
    }

    EmulatorProcess emulator;
    QX_INTERFACE_HANDLE iface = nullptr;
    QX_DEV_HANDLE dev = nullptr;
    uint32_t frameSize = 0;
    std::vector<std::vector<uint8_t>> buffers;
};

// Counts device-offline events.
struct EventCounter {
    std::atomic<int> offline{0};
    std::atomic<int> other{0};
    static void callback(QX_EVENT_INFO* info, void* user) {
        auto* self = static_cast<EventCounter*>(user);
        if (info != nullptr && info->eventId == QX_EVENT_DEVICE_OFFLINE) {
            ++self->offline;
        } else {
            ++self->other;
        }
    }
    bool waitOffline(int timeoutMs) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (offline.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return offline.load() != 0;
    }
};

}  // namespace dpbcamtest
