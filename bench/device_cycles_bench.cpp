// Memory over many stream start and stop cycles of one device, and the CPU
// a registered capture wrapper spends while nothing is fetched:
//  - resident memory after a warm-up, after 100 and after 1000 cycles (each
//    cycle starts depth and colour and stops everything, frames flowing and
//    taken out of the output queues); target: at most 1 MiB growth from
//    100 to 1000 cycles;
//  - a capture wrapper registered on the open camera with fetching off
//    (its threads poll every millisecond): CPU share of one core.
//
//   scripts/netns-run build/bench/device_cycles_bench [--cycles N] [--idle-seconds S]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "frame_callback.h"
#include "qx_device.h"
#include "support/device_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultCycles = 1000;
constexpr int kFirstMark = 100;
constexpr int kWarmupCycles = 10;
constexpr double kDefaultIdleSeconds = 5.0;
constexpr long kGrowthTargetKiB = 1024;
// Small fast frames: depth 320 x 200, colour 320 x 240.
constexpr const char* kFps = "100";
constexpr const char* kDepthRes = "8";
constexpr const char* kColorRes = "1";

// Empties the output queues as they fill until stopped.
class Drain {
public:
    explicit Drain(OrvantisDevice& device) : device_(device), thread_([this] { run(); }) {}
    ~Drain() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        QX_IMAGE_CACHE frame;
        while (!stop_.load()) {
            bool any = false;
            for (int slot = QUEUE_COLOR_OUTPUT; slot <= QUEUE_IR_RIGHT_OUTPUT; ++slot) {
                Queue<QX_IMAGE_CACHE>& q = *device_.frame_queues[slot];
                if (q.try_pop(frame)) {
                    benchmark::DoNotOptimize(frame.data.data());
                    any = true;
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    OrvantisDevice& device_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool cycle(OrvantisDevice& device) {
    const bool started =
        device.device_start(QX_COMPONENT_DEPTH, true) == 0 && device.device_start(QX_COMPONENT_COLOR, true) == 0;
    device.device_stop();
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = static_cast<int>(devicebench::option(argc, argv, "--cycles", kDefaultCycles));
    const double idle_seconds = devicebench::option(argc, argv, "--idle-seconds", kDefaultIdleSeconds);
    devicebench::EmulatedCamera camera;
    if (!camera.start({"--fps", kFps, "--depth-res", kDepthRes, "--color-res", kColorRes})) {
        std::fprintf(stderr, "the emulated camera did not open\n");
        return 1;
    }
    long at_warmup = 0, at_first = 0, at_end = 0;
    double idle_share = 0.0;
    {
        OrvantisDevice device(camera.info());
        {
            Drain drain(device);
            for (int i = 0; i < kWarmupCycles; ++i) cycle(device);
            at_warmup = devicebench::residentKiB();
            const auto t0 = Clock::now();
            for (int i = 1; i <= cycles; ++i) {
                if (!cycle(device)) {
                    std::fprintf(stderr, "cycle %d: a start failed\n", i);
                    return 1;
                }
                if (i == kFirstMark) at_first = devicebench::residentKiB();
            }
            at_end = devicebench::residentKiB();
            std::printf("%d cycles in %.1f s\n", cycles, std::chrono::duration<double>(Clock::now() - t0).count());
        }

        // Registered, fetching off: what the two polling threads cost.
        device.cam_wrapper.QXRegisterCallback(device.handle, frameCallback, &device.callback_data);
        const double cpu0 = devicebench::processCpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
        const double cpu = devicebench::processCpuSeconds() - cpu0;
        idle_share = cpu / std::chrono::duration<double>(Clock::now() - t0).count();
        device.cam_wrapper.QXUnregisterCallback();
    }
    std::printf("resident memory: %ld KiB after %d warm-up cycles, %ld KiB after %d, %ld KiB after %d\n", at_warmup,
                kWarmupCycles, at_first, kFirstMark, at_end, cycles);
    std::printf("growth from %d to %d cycles: %ld KiB (target <= %ld KiB)\n", kFirstMark, cycles, at_end - at_first,
                kGrowthTargetKiB);
    std::printf("registered wrapper, fetching off: %.2f%% of one core\n", idle_share * 100.0);
    return 0;
}
