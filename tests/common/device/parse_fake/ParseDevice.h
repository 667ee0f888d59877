// A device on the fake camera for the parse-function and frame-callback
// tests, and the images they hand it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fake_qx.h"
#include "frame_callback.h"
#include "qx_device.h"

namespace parsetest {

// An image over bytes the caller keeps alive.
inline QX_IMAGE_DATA imageOver(std::vector<uint8_t>& bytes, uint32_t component, int32_t format, int width, int height) {
    QX_IMAGE_DATA image{};
    image.componentID = component;
    image.buffer = bytes.data();
    image.size = static_cast<int32_t>(bytes.size());
    image.width = width;
    image.height = height;
    image.pixelFormat = format;
    return image;
}

// Bytes 0, 1, 2, ... (wrapping).
inline std::vector<uint8_t> ramp(size_t count, uint8_t first = 0) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// 16-bit values as bytes.
inline std::vector<uint8_t> words(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

inline std::vector<uint8_t> cacheBytes(const QX_IMAGE_CACHE& cache) {
    return std::vector<uint8_t>(cache.data.begin(), cache.data.begin() + cache.size);
}

// The SDK log level that writes nothing to the console.
inline constexpr int kSdkLogOff = 7;

class ParseDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The device hands its SDK helper table back only to a started SDK.
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(kSdkLogOff);
        fake_qx::reset();
        device = std::make_unique<OrvantisDevice>(fake_qx::camera().baseInfo);
        device->callback_data.handle = fake_qx::deviceHandle();
    }
    void TearDown() override {
        device.reset();
        QXDeinitLib();
    }

    CallbackData* data() { return &device->callback_data; }
    Queue<QX_IMAGE_CACHE>& queue(int slot) { return *device->frame_queues[slot]; }
    // Fills a queue with `count` frames tagged 77.
    void fill(int slot, int count) {
        QX_IMAGE_CACHE tagged;
        tagged.reserved = 77;
        for (int i = 0; i < count; ++i) queue(slot).push(tagged);
    }
    void clearSources() {
        for (int slot = QUEUE_COLOR_SOURCE; slot <= QUEUE_IR_RIGHT_SOURCE; ++slot) queue(slot).clear();
    }

    std::unique_ptr<OrvantisDevice> device;
};

}  // namespace parsetest
