// The depth image the emulator sends with --depth-speckles (its plane
// 1000 + x + 2y, the islands and the blob of depth_speckles.h, the stamp in
// the first four pixels) as a fetched frame must hold it after a speckle
// filter of regions up to a given size (difference 80), and a check of a
// fetched image against it. Header-only; it reads the emulator's headers, so
// only test executables that link the emulator core include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QXApi.h"
#include "depth_speckles.h"
#include "dpb_wire.h"
#include "synthetic.h"

namespace vxtest {

// The largest difference inside one region for every filter these tests
// declare.
inline constexpr int kSpeckleDiff = 80;
// No speckle filter runs.
inline constexpr int kNoSpeckleFilter = 0;

// Pixel (x, y) of a width x height depth image of frame `frameNumber` (below
// 65536) after a speckle filter of regions up to maxSpeckleSize pixels
// (kNoSpeckleFilter: as the emulator sent it).
inline uint16_t speckledDepthAfterFilter(int width, int height, int x, int y, uint32_t frameNumber,
                                         int maxSpeckleSize) {
    const bool filtered = maxSpeckleSize > 0;
    constexpr int kStampPixels = static_cast<int>(dpbemu::kStampSize / 2);
    if (y == 0 && x < kStampPixels) {
        const uint16_t sent[kStampPixels] = {
            static_cast<uint16_t>(frameNumber & 0xFFFF),
            static_cast<uint16_t>(frameNumber >> 16),
            static_cast<uint16_t>(dpbemu::kCamDepth | dpbemu::kFmtDepth16 << 8),
            static_cast<uint16_t>(dpbemu::kStampMagic0 | dpbemu::kStampMagic1 << 8),
        };
        if (!filtered) return sent[x];
        // Only the frame number can join the plane, through the pixel below
        // it; the others are lone pixels or 0.
        const int below = dpbemu::depthValue(0, 1);
        return x == 0 && std::abs(static_cast<int>(sent[0]) - below) <= kSpeckleDiff ? sent[0] : 0;
    }
    if (const dpbemu::DepthPatch* island = dpbemu::speckleIslandAt(width, height, x, y)) {
        return filtered && dpbemu::patchArea(*island) <= maxSpeckleSize ? 0 : dpbemu::patchValue(*island, width, x);
    }
    if (dpbemu::patchCovers(dpbemu::kDepthSpeckleBlob, width, height, x, y)) {
        return dpbemu::patchValue(dpbemu::kDepthSpeckleBlob, width, x);
    }
    return dpbemu::depthValue(x, y);
}

// Every pixel of a fetched 16-bit depth image equals speckledDepthAfterFilter;
// the failure names the count of wrong pixels and the first of them.
inline ::testing::AssertionResult isSpeckledDepth(const QX_IMAGE_DATA& image, uint32_t frameNumber,
                                                  int maxSpeckleSize) {
    if (image.buffer == nullptr || image.pixelFormat != QX_PIXEL_FORMAT_DEPTH16 || image.width <= 0 ||
        image.height <= 0 || image.size != image.width * image.height * 2)
        return ::testing::AssertionFailure()
               << "not a whole 16-bit depth image: " << image.width << "x" << image.height << ", format 0x" << std::hex
               << image.pixelFormat << std::dec << ", " << image.size << " bytes";
    if (frameNumber > 0xFFFF) return ::testing::AssertionFailure() << "frame number " << frameNumber << " too high";
    int wrong = 0;
    std::string first;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint16_t got;
            std::memcpy(&got, image.buffer + 2 * (static_cast<size_t>(y) * image.width + x), sizeof got);
            const uint16_t want =
                speckledDepthAfterFilter(image.width, image.height, x, y, frameNumber, maxSpeckleSize);
            if (got != want && wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(got) + ", not " +
                        std::to_string(want);
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " wrong pixels in frame " << frameNumber << ", first " << first;
}

}  // namespace vxtest
