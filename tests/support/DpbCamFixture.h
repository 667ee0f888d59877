// A started SDK with the USB/TCP interface open and one emulator process to
// open by IP, plus the capture steps the end-to-end tests share (the USB/TCP
// camera's tests and the C API's tests against the emulator).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Components.h"
#include "EmulatorProcess.h"
#include "EventRecorder.h"
#include "QXApi.h"

namespace vxtest {

class DpbCamFixture : public ::testing::Test {
protected:
    // The log level that switches the console output off.
    static constexpr int kConsoleOff = 7;

    void SetUp() override {
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(kConsoleOff);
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

    // Fetches one frame (bounded wait) and lends its buffer again: for tests
    // that look at the frame record only. Once lent again the pixels belong
    // to the device: a test that reads them fetches with fetchFrame and
    // lends the buffer back with relend afterwards.
    QX_STATUS fetchAndRelend(QX_FRAME_DATA& frame, int timeoutMs = 3000) {
        const QX_STATUS st = fetchFrame(frame, timeoutMs);
        if (st == QX_SUCCESS) relend(frame);
        return st;
    }

    QX_STATUS fetchFrame(QX_FRAME_DATA& frame, int timeoutMs = 3000) {
        std::memset(&frame, 0, sizeof frame);
        return QXFetchFrame(dev, &frame, timeoutMs);
    }

    void relend(const QX_FRAME_DATA& frame) {
        EXPECT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, frame.userBuffer, static_cast<uint32_t>(frame.bufferSize)));
    }

    // The open camera is the emulator's shipped model, its depth in the first
    // image mode.
    void expectShippedModel() {
        constexpr uint32_t kImageModeFeature = 0x3109;
        constexpr uint32_t kFirstDepthMode = 0x20280190;  // DEPTH16 640 x 400
        QX_DEVICE_BASE_INFO info;
        ASSERT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &info));
        EXPECT_STREQ(info.modelName, "Orvantis D1");
        uint32_t mode = 0;
        EXPECT_EQ(QX_SUCCESS, QXGetEnum(dev, kDepth, kImageModeFeature, &mode));
        EXPECT_EQ(mode, kFirstDepthMode);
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

}  // namespace vxtest
