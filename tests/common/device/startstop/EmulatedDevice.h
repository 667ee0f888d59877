// An emulated camera opened as a viewer device (the rig of
// EmulatedOrvantisDevice.h, then the device wrapper on its base
// information), and the helpers the start and stop tests share: a frame out
// of an output queue, and a thread that empties the output queues as a
// panel does.
#pragma once

#include <gtest/gtest.h>

#include <QXApi.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedOrvantisDevice.h"
#include "WaitUntil.h"
#include "frame_callback.h"
#include "qx_device.h"

namespace startstop {

// Bounds of the waits for something the emulator sends.
inline constexpr int kFrameWaitMs = 10000;

class EmulatedDevice : public ::testing::Test {
protected:
    void TearDown() override {
        device.reset();
        rig.stop();
    }

    // Starts the emulator with `args` (fast frames unless they name a rate)
    // and opens its camera as a device.
    void open(std::vector<std::string> args = {}) {
        bool has_fps = false;
        for (const std::string& a : args) has_fps = has_fps || a == "--fps";
        if (!has_fps) args.insert(args.end(), {"--fps", "100"});
        std::string error;
        ASSERT_TRUE(rig.start(args, error)) << error;
        device = std::make_unique<OrvantisDevice>(rig.info());
        ASSERT_NE(device->handle, nullptr);
    }

    vxtest::EmulatorProcess& emulator() { return rig.emulator(); }

    // The callback block's frame count, read while the capture threads are
    // down (the fetch thread writes it); they run again afterwards.
    int32_t frameCount() {
        device->cam_wrapper.QXUnregisterCallback();
        const int32_t count = device->callback_data.frame_count;
        device->cam_wrapper.QXRegisterCallback(device->handle, frameCallback, &device->callback_data);
        device->cam_wrapper.fetch_enabled.store(true);
        return count;
    }

    Queue<QX_IMAGE_CACHE>& queue(int slot) { return *device->frame_queues[slot]; }

    // Takes the next frame out of an output queue once one is there.
    bool nextFrame(int slot, QX_IMAGE_CACHE& frame) {
        Queue<QX_IMAGE_CACHE>& q = queue(slot);
        if (!vxtest::waitUntil([&] { return q.length() > 0; }, kFrameWaitMs)) return false;
        return q.pop(frame);
    }

    // A frame queued after everything queued so far.
    bool freshFrame(int slot, QX_IMAGE_CACHE& frame) {
        queue(slot).clear();
        return nextFrame(slot, frame);
    }

    vxtest::EmulatedOrvantisDevice rig;
    std::unique_ptr<OrvantisDevice> device;
};

// Empties the four output queues of a device as they fill, counting the
// frames, until stopped. It only polls: closed queues answer pops at once.
class OutputDrain {
public:
    explicit OutputDrain(OrvantisDevice& device) : device_(device), thread_([this] { run(); }) {}
    ~OutputDrain() { stop(); }
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;

    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    long frames(int slot) const { return counts_[slot - QUEUE_COLOR_OUTPUT].load(); }

private:
    void run() {
        QX_IMAGE_CACHE frame;
        while (!stop_.load()) {
            bool any = false;
            for (int slot = QUEUE_COLOR_OUTPUT; slot <= QUEUE_IR_RIGHT_OUTPUT; ++slot) {
                Queue<QX_IMAGE_CACHE>& q = *device_.frame_queues[slot];
                if (q.try_pop(frame)) {
                    counts_[slot - QUEUE_COLOR_OUTPUT].fetch_add(1);
                    any = true;
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    OrvantisDevice& device_;
    std::atomic<bool> stop_{false};
    std::atomic<long> counts_[4] = {};
    std::thread thread_;
};

}  // namespace startstop
