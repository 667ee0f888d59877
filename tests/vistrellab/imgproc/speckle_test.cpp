// The speckle kernel, its work buffer and the C API speckle filter.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "QXApi.h"
#include "imgproc/image_util.h"

using orvantis::filterSpecklesImpl;
using orvantis::SpeckleWorkBuffer;

namespace {

using Pixels = std::vector<uint16_t>;

// The pixels come in by value, so the caller's image stays as it was and the filtered copy is
// returned. The height is the pixel count divided by the width, so the count must be a multiple of
// the width. Each call gets a fresh work buffer, which makes this the reference for the test that
// reuses one.
Pixels filtered(int width, Pixels pixels, int maxSize, int maxDiff) {
    SpeckleWorkBuffer work;
    filterSpecklesImpl<uint16_t>(width, static_cast<int>(pixels.size()) / width, pixels.data(), 0, maxSize, maxDiff,
                                 work);
    return pixels;
}

// OpenCV's filter on the same values read as signed 16-bit.
Pixels filteredByOpenCv(int width, const Pixels& pixels, int maxSize, int maxDiff) {
    // The matrix is signed 16-bit but filled through an unsigned pointer, so the bits are kept and
    // only their reading changes: 32768 becomes -32768. A newly allocated matrix has no gaps
    // between rows, which the single copy over all rows needs.
    cv::Mat image(static_cast<int>(pixels.size()) / width, width, CV_16S);
    std::copy(pixels.begin(), pixels.end(), image.ptr<uint16_t>());
    cv::filterSpeckles(image, 0, maxSize, maxDiff);
    return Pixels(image.ptr<uint16_t>(), image.ptr<uint16_t>() + pixels.size());
}

// Depth-like test image below 32768: a grid of plateaus (one value each plus
// small noise), smaller blocks of other values over them, holes of 0 and
// single pixels of random values, so regions of every size exist.
Pixels plateaus(int width, int height, uint32_t seed) {
    // One extra cell per direction covers a last, partial cell and keeps the index in range. For
    // 1280 x 800 the grid has 33 x 21 cells, and x = 1279 falls in column 31.
    constexpr int kCell = 40;
    std::mt19937 rng(seed);
    // The margin of 8 at both ends is wider than the noise of 4. A base plus noise stays within 4
    // and 32763, so it never becomes 0, the removed value, and never reaches 32768, where signed
    // and unsigned readings part.
    std::uniform_int_distribution<int> value(8, 32767 - 8);
    std::uniform_int_distribution<int> noise(-4, 4);
    Pixels pixels(static_cast<size_t>(width) * height);
    std::vector<int> cells(static_cast<size_t>((width / kCell + 1) * (height / kCell + 1)));
    for (int& cell : cells) cell = value(rng);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int base = cells[static_cast<size_t>((y / kCell) * (width / kCell + 1) + x / kCell)];
            pixels[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(base + noise(rng));
        }
    }
    std::uniform_int_distribution<int> side(1, 14);
    // One block per 400 pixels, so 2560 blocks for 1280 x 800. Later blocks may cover earlier
    // ones, and blocks over the right or lower edge are clipped below.
    for (int block = 0; block < width * height / 400; ++block) {
        const int x0 = static_cast<int>(rng() % static_cast<uint32_t>(width));
        const int y0 = static_cast<int>(rng() % static_cast<uint32_t>(height));
        const int base = value(rng);
        const int w = side(rng);
        const int h = side(rng);
        for (int y = y0; y < std::min(height, y0 + h); ++y) {
            for (int x = x0; x < std::min(width, x0 + w); ++x) {
                pixels[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(base + noise(rng));
            }
        }
    }
    std::uniform_int_distribution<int> chance(0, 99);
    for (uint16_t& p : pixels) {
        // One draw decides both cases, so they exclude each other: 0, 1 and 2 punch a hole (3 % of
        // the pixels), 3 sets a random value (1 %).
        const int c = chance(rng);
        if (c < 3) p = 0;
        if (c == 3) p = static_cast<uint16_t>(value(rng));
    }
    return pixels;
}

}  // namespace

// ---- kernel -------------------------------------------------------------------

TEST(SpeckleKernel, RemovesRegionsOfAtMostTheSize) {
    // The height of each input follows from its length and width. Six pixels at width 3 are the
    // rows 7 0 7 and 7 7 7: one region of five, whose upper right pixel is reached only through
    // the lower row. In the diagonal case the difference of 100 would admit the zeros as links, so
    // the expected result also shows that pixels of 0 join nothing.
    struct Case {
        const char* name;
        int width;
        Pixels input;
        int maxSize;
        int maxDiff;
        Pixels expected;
    } cases[] = {
        {"isolated pair goes at size 2", 4, {0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0}, 2, 1, Pixels(12, 0)},
        {"group of three stays at size 2",
         4,
         {0, 0, 0, 0, 0, 7, 7, 7, 0, 0, 0, 0},
         2,
         1,
         {0, 0, 0, 0, 0, 7, 7, 7, 0, 0, 0, 0}},
        {"a zero splits four into two pairs", 5, {7, 7, 0, 7, 7}, 2, 1, Pixels(5, 0)},
        {"difference exactly max joins", 4, {0, 100, 110, 0}, 1, 10, {0, 100, 110, 0}},
        {"difference max + 1 splits", 4, {0, 100, 111, 0}, 1, 10, Pixels(4, 0)},
        {"diagonal neighbours are separate", 2, {7, 0, 0, 7}, 1, 100, Pixels(4, 0)},
        {"small steps join far values", 5, {100, 150, 200, 250, 300}, 4, 50, {100, 150, 200, 250, 300}},
        {"a region goes also below its seed row", 3, {7, 0, 7, 7, 7, 7}, 5, 1, Pixels(6, 0)},
        {"a region one larger stays", 3, {7, 0, 7, 7, 7, 7}, 4, 1, {7, 0, 7, 7, 7, 7}},
        {"unsigned difference across 32767", 4, {0, 32767, 32768, 0}, 1, 1, {0, 32767, 32768, 0}},
        {"largest difference", 2, {65535, 1}, 1, 65534, {65535, 1}},
        {"largest difference - 1", 2, {65535, 1}, 1, 65533, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, filtered(c.width, c.input, c.maxSize, c.maxDiff));
    }
}

TEST(SpeckleKernel, MatchesOpenCvBelow32768) {
    constexpr int kWidth = 1280;
    constexpr int kHeight = 800;
    const Pixels input = plateaus(kWidth, kHeight, 20240611);
    // Noise lets two pixels of one plateau differ by up to 8. With 80, 12 and 30 such neighbours
    // join, while a difference of 4 breaks plateaus into many small regions.
    struct Params {
        int maxSize;
        int maxDiff;
    } params[] = {{100, 80}, {20, 12}, {1000, 30}, {3, 4}};
    for (const Params& p : params) {
        SCOPED_TRACE(testing::Message() << p.maxSize << "/" << p.maxDiff);
        const Pixels ours = filtered(kWidth, input, p.maxSize, p.maxDiff);
        const Pixels reference = filteredByOpenCv(kWidth, input, p.maxSize, p.maxDiff);
        // The image has regions on both sides of the size.
        const auto changed = std::inner_product(input.begin(), input.end(), reference.begin(), size_t{0}, std::plus<>(),
                                                std::not_equal_to<>());
        // For 1024000 pixels the count must lie above 10240 and below 921600. Without these
        // bounds, two filters that clear nothing, or everything, would also agree.
        EXPECT_GT(changed, input.size() / 100);
        EXPECT_LT(changed, input.size() * 9 / 10);
        // Comparing to a bool keeps a failure from printing two images of a million values; the
        // message gives only the index of the first difference.
        EXPECT_TRUE(ours == reference) << "first difference at "
                                       << (std::mismatch(ours.begin(), ours.end(), reference.begin()).first -
                                           ours.begin());
    }
}

TEST(SpeckleKernel, DifferencesAreUnsignedWhereOpenCvReadsSignedValues) {
    // 32767 and 32768 are neighbours to us and 65535 apart as CV_16S.
    const Pixels input = {0, 0, 0, 0, 32767, 32768, 0, 0, 0};
    // Unsigned, the two values differ by 1 and form a region of two, which is larger than the size
    // 1 and stays. OpenCV sees two regions of one pixel and clears both.
    EXPECT_EQ(input, filtered(3, input, 1, 1));
    EXPECT_EQ(Pixels(9, 0), filteredByOpenCv(3, input, 1, 1));
}

TEST(SpeckleKernel, SidesBeyond32767Pixels) {
    // A plane of 40000 x 2 pixels, and of 2 x 40000, with speckles (one
    // pixel, and a pair across the short side) beyond position 32767.
    constexpr int kLong = 40000;
    struct Speckle {
        int along;
        int across;
    };
    // Positions are given along and across the long side, so one list serves both shapes. The
    // position (36000, 1) becomes index 76000 in the wide plane and 72001 in the tall one. The
    // pair at 36000 cuts the background in two parts of 71999 and 7997 pixels, both far above the
    // size 100, so only the speckles go. They differ from the background by 4000, well over 80.
    const Speckle speckles[] = {{33000, 0}, {kLong - 1, 1}, {36000, 0}, {36000, 1}};
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "tall");
        const int width = wide ? kLong : 2;
        Pixels input(2 * kLong, 1000);
        Pixels expected(2 * kLong, 1000);
        for (const Speckle& s : speckles) {
            const size_t at =
                wide ? static_cast<size_t>(s.across) * kLong + s.along : static_cast<size_t>(s.along) * 2 + s.across;
            input[at] = 5000;
            expected[at] = 0;
        }
        EXPECT_EQ(expected, filtered(width, input, 100, 80));
    }
}

TEST(SpeckleKernel, WorkBufferGrowsOnlyForLargerImages) {
    SpeckleWorkBuffer work;
    Pixels large(64 * 48, 1000);
    Pixels small(8 * 8, 1000);
    filterSpecklesImpl<uint16_t>(64, 48, large.data(), 0, 100, 80, work);
    // Kept to compare addresses later: an unchanged pointer shows that the smaller and the equally
    // large image caused no new allocation.
    const uint32_t* labels = work.labels();
    EXPECT_EQ(64u * 48u, work.capacity());

    // The 8 x 8 image is one region of 64 pixels, under the size 100, so it is cleared. The 48 x
    // 64 run has the same 3072 pixels as the first with its sides swapped: capacity counts pixels,
    // not width and height.
    filterSpecklesImpl<uint16_t>(8, 8, small.data(), 0, 100, 80, work);
    filterSpecklesImpl<uint16_t>(48, 64, large.data(), 0, 100, 80, work);
    EXPECT_EQ(labels, work.labels());
    EXPECT_EQ(64u * 48u, work.capacity());
    EXPECT_EQ(Pixels(64 * 48, 1000), large);
    EXPECT_EQ(Pixels(8 * 8, 0), small);

    // One more column makes 3120 pixels, which no longer fit in 3072, so the buffer has to grow to
    // exactly that number.
    Pixels larger(65 * 48, 1000);
    filterSpecklesImpl<uint16_t>(65, 48, larger.data(), 0, 100, 80, work);
    EXPECT_EQ(65u * 48u, work.capacity());
}

TEST(SpeckleKernel, ReusedWorkBufferGivesTheSameResults) {
    // Labels and flags left by one image must not leak into the next.
    const Pixels first = plateaus(200, 150, 7);
    const Pixels second = plateaus(120, 90, 8);
    SpeckleWorkBuffer work;
    // Large, small, then large again: the second run works in a buffer longer than it needs, and
    // the third meets labels from both earlier runs. Each result must equal that of a fresh
    // buffer.
    for (const auto& [width, height, source] :
         {std::tuple{200, 150, &first}, std::tuple{120, 90, &second}, std::tuple{200, 150, &first}}) {
        Pixels pixels = *source;
        filterSpecklesImpl<uint16_t>(width, height, pixels.data(), 0, 20, 12, work);
        EXPECT_EQ(filtered(width, *source, 20, 12), pixels);
    }
}

// ---- QXDepthSpeckleFilter -----------------------------------------------------------

TEST(DepthSpeckleFilter, RefusesArgumentsAndLeavesPixelsUnchanged) {
    // A lone 9 that a size of 10 would remove, so a call that filters despite refusing its
    // arguments shows up as a changed pixel. The accepted row proves that the same image does get
    // cleared.
    const Pixels island = {0, 0, 0, 0, 9, 0, 0, 0, 0};
    struct Case {
        const char* name;
        bool nullImage;
        bool nullParams;
        bool nullPixels;
        int32_t width;
        int32_t height;
        QX_DEPTH_SPECKLE_PARAMS params;
        QX_STATUS status;
    } cases[] = {
        {"null image", true, false, false, 3, 3, {10, 10}, QX_ERR_NULL_POINTER},
        {"null parameters", false, true, false, 3, 3, {10, 10}, QX_ERR_NULL_POINTER},
        {"null pixels", false, false, true, 3, 3, {10, 10}, QX_ERR_NULL_POINTER},
        {"size 0", false, false, false, 3, 3, {0, 10}, QX_ERR_INVALID_PARAMETER},
        {"negative size", false, false, false, 3, 3, {-1, 10}, QX_ERR_INVALID_PARAMETER},
        {"difference 0", false, false, false, 3, 3, {10, 0}, QX_ERR_INVALID_PARAMETER},
        {"negative difference", false, false, false, 3, 3, {10, -5}, QX_ERR_INVALID_PARAMETER},
        {"width 0", false, false, false, 0, 3, {10, 10}, QX_ERR_INVALID_PARAMETER},
        {"negative height", false, false, false, 3, -3, {10, 10}, QX_ERR_INVALID_PARAMETER},
        {"accepted", false, false, false, 3, 3, {1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels pixels = island;
        // Value initialisation zeroes the fields that are not set here, so they hold no leftover
        // values.
        QX_IMAGE_DATA image{};
        image.buffer = c.nullPixels ? nullptr : reinterpret_cast<uint8_t*>(pixels.data());
        image.width = c.width;
        image.height = c.height;
        EXPECT_EQ(c.status, QXDepthSpeckleFilter(c.nullImage ? nullptr : &image, c.nullParams ? nullptr : &c.params));
        EXPECT_EQ(c.status == 0 ? Pixels(9, 0) : island, pixels);
    }
}

TEST(DepthSpeckleFilter, FiltersLikeTheKernelWhateverTheFormatField) {
    Pixels pixels = plateaus(160, 120, 3);
    // Computed before the API call, which filters the pixels in place. The kernel works on its own
    // copy, so both start from the same input.
    const Pixels expected = filtered(160, pixels, 100, 80);
    QX_IMAGE_DATA image{};
    image.buffer = reinterpret_cast<uint8_t*>(pixels.data());
    image.width = 160;
    image.height = 120;
    // Labelled as mono although the pixels are 16-bit: the filter must still read them as 16-bit
    // values.
    image.pixelFormat = QX_PIXEL_FORMAT_MONO;
    const QX_DEPTH_SPECKLE_PARAMS params{100, 80};
    EXPECT_EQ(0, QXDepthSpeckleFilter(&image, &params));
    EXPECT_EQ(expected, pixels);
}
