// What the image benchmarks share: the synthetic depth frame they run on,
// and their start (Google Benchmark with OpenCV on the calling thread).
#pragma once

#include <QXApi.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <opencv2/core.hpp>

#include "QXImageCache.h"

namespace benchsupport {

// A DEPTH16 frame of a tilted plane (near + x + y mm) with every
// `empty_every`-th pixel empty.
inline QX_IMAGE_CACHE tiltedDepthFrame(int width, int height, int near_mm, int empty_every) {
    QX_IMAGE_CACHE frame;
    frame.width = width;
    frame.height = height;
    frame.componentID = static_cast<int32_t>(QX_COMPONENT_DEPTH);
    frame.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    frame.size = static_cast<int32_t>(pixels * sizeof(uint16_t));
    frame.data.resize(static_cast<size_t>(frame.size));
    auto* depth = reinterpret_cast<uint16_t*>(frame.data.data());
    for (size_t i = 0; i < pixels; ++i) {
        const int x = static_cast<int>(i % static_cast<size_t>(width));
        const int y = static_cast<int>(i / static_cast<size_t>(width));
        depth[i] = i % static_cast<size_t>(empty_every) == 0 ? 0 : static_cast<uint16_t>(near_mm + x + y);
    }
    return frame;
}

// Runs the registered benchmarks with OpenCV on the calling thread, as in
// the viewer's frame threads (both sides of a comparison use it, and the
// summaries count the calling thread's CPU time). False for unknown
// arguments.
inline bool runImageBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    cv::setNumThreads(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

}  // namespace benchsupport
