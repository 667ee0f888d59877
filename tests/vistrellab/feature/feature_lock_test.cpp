// Two threads on one camera's features at once (an application thread and an
// image pipeline's auto exposure, say): the feature lock serialises them, so
// the model and its script heaps stay whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/MemoryCamera.h"

namespace {

TEST(FeatureLockThreaded, ConcurrentConverterReadsAndWritesStayConsistent) {
    vxtest::MemoryCamera cam;
    ASSERT_EQ(0, cam.parseDesc(vxtest::readDescriptor("sample.xml")));
    std::atomic<int> failures{0};
    auto writer = [&](float base) {
        for (int i = 0; i < 300; ++i) {
            // Values whose raw form passes the rule (never 13).
            const float v = base + static_cast<float>(i % 5);
            if (cam.writeAs(0x00012011, v) != 0) {
                ++failures;
            }
            float back = 0;
            if (cam.readAs(0x00012011, back) != 0) {
                ++failures;
            }
        }
    };
    std::thread a(writer, 2.0f);
    std::thread b(writer, 5.0f);
    std::thread c([&] {
        for (int i = 0; i < 300; ++i) {
            QX_FEATURE_INFO infos[4];
            unsigned int filled = 0;
            if (cam.getFeatureList(0x10000, infos, 4, &filled) != 0 || filled != 3) {
                ++failures;
            }
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, failures.load());
    // Every raw value written is ten times a written value.
    const int32_t raw = cam.deviceValue<int32_t>(0x00011010);
    EXPECT_EQ(0, raw % 10);
    EXPECT_GE(raw, 20);
    EXPECT_LE(raw, 90);
}

}  // namespace
