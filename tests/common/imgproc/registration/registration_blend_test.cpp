// The registration blends: the corner bytes of both tiles, every byte pair
// against the single-precision rule computed directly with std::fma, the
// refusal of images of different lengths, and first use from several
// threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "registration_blend.h"

namespace {

using orvantis::blend_registration;
using orvantis::registration_tile;

constexpr int kByteValues = 256;
constexpr size_t kPairs = static_cast<size_t>(kByteValues) * kByteValues;

// (int)(wa * a + wb * b): wb * b rounded to float, then one fused
// multiply-add, truncated towards zero.
uint8_t fused_rule(float wa, uint8_t a, float wb, uint8_t b) {
    const float second = wb * static_cast<float>(b);
    return static_cast<uint8_t>(static_cast<int>(std::fma(wa, static_cast<float>(a), second)));
}

// The same sum with wa * a rounded on its own before the addition.
uint8_t unfused_rule(float wa, uint8_t a, float wb, uint8_t b) {
    const float second = wb * static_cast<float>(b);
    volatile float first = wa * static_cast<float>(a);  // no contraction into a fused step
    return static_cast<uint8_t>(static_cast<int>(first + second));
}

struct TileWeights {
    registration_tile tile;
    float first;
    float second;
    const char* name;
    friend void PrintTo(const TileWeights& w, std::ostream* os) { *os << w.name; }
};

const TileWeights kDepthTile{registration_tile::depth, 0.7f, 0.3f, "Depth"};
const TileWeights kColorTile{registration_tile::color, 0.3f, 0.7f, "Color"};

// Each byte pair (first, second) -> expected result, laid out as one image
// per operand, three bytes a pixel.
struct CornerCase {
    uint8_t first;
    uint8_t second;
    uint8_t depth;
    uint8_t color;
};

TEST(RegistrationBlend, CornerBytesOfBothTiles) {
    const CornerCase cases[] = {
        {255, 0, 178, 76},     // 178.5 and 76.5 truncated
        {0, 255, 76, 178},     //
        {255, 255, 255, 255},  // equal bytes stay unchanged
        {10, 10, 10, 10},      //
        {0, 0, 0, 0},          //
        {128, 128, 128, 128},  //
    };
    std::vector<uint8_t> first, second, depth, color;
    for (const auto& c : cases) {
        first.push_back(c.first);
        second.push_back(c.second);
        depth.push_back(c.depth);
        color.push_back(c.color);
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(blend_registration(registration_tile::depth, first, second, out));
    EXPECT_EQ(out, depth);
    ASSERT_TRUE(blend_registration(registration_tile::color, first, second, out));
    EXPECT_EQ(out, color);
}

class RegistrationBlendAllPairs : public testing::TestWithParam<TileWeights> {};

// One image holds every first byte 256 times, the other every second byte
// against each: the blend must give the rule's byte for all 65,536 pairs.
TEST_P(RegistrationBlendAllPairs, EqualsTheFusedRule) {
    const TileWeights& w = GetParam();
    std::vector<uint8_t> first(kPairs), second(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
        first[i] = static_cast<uint8_t>(i / kByteValues);
        second[i] = static_cast<uint8_t>(i % kByteValues);
    }
    std::vector<uint8_t> out;
    ASSERT_TRUE(blend_registration(w.tile, first, second, out));
    ASSERT_EQ(out.size(), kPairs);

    size_t wrong = 0;
    size_t unfused_differs = 0;
    for (size_t i = 0; i < kPairs; ++i) {
        const uint8_t expected = fused_rule(w.first, first[i], w.second, second[i]);
        if (out[i] != expected) {
            if (++wrong <= 5)
                ADD_FAILURE() << "first " << int(first[i]) << ", second " << int(second[i]) << ": got " << int(out[i])
                              << ", expected " << int(expected);
        }
        if (unfused_rule(w.first, first[i], w.second, second[i]) != expected) ++unfused_differs;
    }
    EXPECT_EQ(wrong, 0u);
    // The pairs where rounding wa * a separately lands on the other side of
    // an integer: without them this test could not tell the two apart.
    EXPECT_GT(unfused_differs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Tiles, RegistrationBlendAllPairs, testing::Values(kDepthTile, kColorTile),
                         [](const testing::TestParamInfo<TileWeights>& info) { return info.param.name; });

// A pair of different lengths is refused and the previous image stays; a
// later matching pair, shorter than the previous one, gives exactly its own
// length.
TEST(RegistrationBlend, RefusesImagesOfDifferentLengths) {
    const std::vector<uint8_t> six = {255, 0, 255, 10, 0, 128};
    const std::vector<uint8_t> three = {0, 255, 255};
    for (registration_tile tile : {registration_tile::depth, registration_tile::color}) {
        std::vector<uint8_t> out = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        const std::vector<uint8_t> previous = out;
        EXPECT_FALSE(blend_registration(tile, six, three, out));
        EXPECT_EQ(out, previous);
        EXPECT_FALSE(blend_registration(tile, std::vector<uint8_t>{}, three, out));
        EXPECT_EQ(out, previous);

        ASSERT_TRUE(blend_registration(tile, three, three, out));
        EXPECT_EQ(out, three) << "equal bytes, and the previous image's length dropped";
        ASSERT_TRUE(blend_registration(tile, std::vector<uint8_t>{}, std::vector<uint8_t>{}, out));
        EXPECT_TRUE(out.empty());
    }
}

// The tables are built on first use; threads that reach it together all
// see complete tables.
TEST(RegistrationBlendThreaded, FirstUseFromSeveralThreadsGivesTheRulesBytes) {
    constexpr int kThreads = 4;
    std::vector<uint8_t> first(kPairs), second(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
        first[i] = static_cast<uint8_t>(i / kByteValues);
        second[i] = static_cast<uint8_t>(i % kByteValues);
    }
    std::vector<std::vector<uint8_t>> outs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        const registration_tile tile = t % 2 == 0 ? registration_tile::depth : registration_tile::color;
        threads.emplace_back([&, t, tile] { blend_registration(tile, first, second, outs[t]); });
    }
    for (auto& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        const TileWeights& w = t % 2 == 0 ? kDepthTile : kColorTile;
        ASSERT_EQ(outs[t].size(), kPairs) << "thread " << t;
        size_t wrong = 0;
        for (size_t i = 0; i < kPairs; ++i)
            if (outs[t][i] != fused_rule(w.first, first[i], w.second, second[i])) ++wrong;
        EXPECT_EQ(wrong, 0u) << "thread " << t;
    }
}

}  // namespace
