// Undistortion from several threads at once: the process-wide table cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QXApi.h"
#include "imgproc/QXUndistortImage.h"

namespace {

constexpr int kThreads = 2;
constexpr int kKeysPerThread = 24;
constexpr int kRounds = 6;
constexpr int32_t kSrcWidth = 48, kSrcHeight = 32;
constexpr int32_t kDstWidth = 40, kDstHeight = 30;

// Thread 0 undistorts a BGR image with the standard model, thread 1 a depth
// image with the fisheye model; every key of a thread has its own
// coefficients, so no two keys are equal.
struct Job {
    QX_CAMERA_CALIB_INFO calib;
    int32_t pixelFormat;
    int channels;
    int sampleBytes;
    uint32_t lens;
    std::vector<uint8_t> source;

    QX_IMAGE_DATA src() const {
        QX_IMAGE_DATA image{};
        image.buffer = const_cast<uint8_t*>(source.data());
        image.width = kSrcWidth;
        image.height = kSrcHeight;
        image.pixelFormat = pixelFormat;
        return image;
    }
    std::size_t dstBytes() const { return static_cast<std::size_t>(kDstWidth) * kDstHeight * channels * sampleBytes; }
};

Job makeJob(int thread, int key) {
    Job job{};
    job.calib.intrinsicWidth = 96;
    job.calib.intrinsicHeight = 64;
    const float k[9] = {80.0f + thread, 0, 47.5f, 0, 79.0f, 31.25f, 0, 0, 1};
    std::memcpy(job.calib.intrinsic.data, k, sizeof k);
    job.calib.distortion[0] = -0.05f - 0.01f * static_cast<float>(key);
    job.calib.distortion[1] = 0.004f * static_cast<float>(thread + 1);
    if (thread == 0) {
        job.pixelFormat = QX_PIXEL_FORMAT_BGR;
        job.channels = 3;
        job.sampleBytes = 1;
        job.lens = orvantis::kLensStandard;
    } else {
        job.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
        job.channels = 1;
        job.sampleBytes = 2;
        job.lens = orvantis::kLensFisheye;
    }
    job.source.resize(static_cast<std::size_t>(kSrcWidth) * kSrcHeight * job.channels * job.sampleBytes);
    for (std::size_t i = 0; i < job.source.size(); ++i) {
        job.source[i] = static_cast<uint8_t>((i * 2654435761u + static_cast<unsigned>(key)) >> 11);
    }
    return job;
}

// The image one thread alone gets: tables built outside the cache, then
// resampled.
std::vector<uint8_t> expectedImage(const Job& job) {
    std::vector<uint8_t> out(job.dstBytes());
    QX_IMAGE_DATA dst{};
    dst.buffer = out.data();
    dst.width = kDstWidth;
    dst.height = kDstHeight;
    const QX_IMAGE_DATA src = job.src();
    const auto tables = orvantis::ImageUndistortMapper::build(std::make_shared<const orvantis::ImageUndistortInfo>(
        orvantis::makeUndistortInfo(job.calib, src, nullptr, dst, job.lens)));
    orvantis::remapImage(tables->mapX().data(), tables->mapY().data(), src, dst);
    return out;
}

}  // namespace

TEST(UndistortThreaded, TwoThreadsWithTheirOwnKeysGetTheImagesOfOneThread) {
    std::vector<std::vector<Job>> jobs(kThreads);
    std::vector<std::vector<std::vector<uint8_t>>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysPerThread; ++k) {
            jobs[t].push_back(makeJob(t, k));
            expected[t].push_back(expectedImage(jobs[t].back()));
        }
    }

    const uint64_t buildsBefore = orvantis::globalImageUndistortManager.builds();
    // Per thread: calls that failed, and images that differ from one thread's.
    std::vector<int> failed(kThreads, 0), differing(kThreads, 0);
    auto work = [&](int t) {
        std::vector<uint8_t> out;
        // The first round adds every key while the other thread scans the
        // cache; later rounds find them again, switching the current pair
        // back and forth between the threads.
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < kKeysPerThread; ++k) {
                const Job& job = jobs[t][k];
                out.assign(job.dstBytes(), 0xEE);
                QX_IMAGE_DATA dst{};
                dst.buffer = out.data();
                dst.width = kDstWidth;
                dst.height = kDstHeight;
                const QX_IMAGE_DATA src = job.src();
                if (QXUndistortImage(&job.calib, &src, nullptr, &dst, job.lens) != QX_SUCCESS) {
                    ++failed[t];
                } else if (out != expected[t][k] || dst.pixelFormat != job.pixelFormat) {
                    ++differing[t];
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failed[t], 0) << "thread " << t;
        EXPECT_EQ(differing[t], 0) << "thread " << t;
    }
    // Each key was built once, by its own thread, however the calls interleaved.
    EXPECT_EQ(orvantis::globalImageUndistortManager.builds() - buildsBefore,
              static_cast<uint64_t>(kThreads) * kKeysPerThread);
}
