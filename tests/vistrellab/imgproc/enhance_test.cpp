// Depth enhance filter: argument statuses, fusion, outlier removal and the
// edge-aware smoothing (checked against a brute-force model of the filter).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "QXApi.h"

namespace {

constexpr uint16_t kZero = 0;

// A 16-bit image that owns its pixels and lends them as a QX_IMAGE_DATA.
struct Image {
    Image(int w, int h, uint16_t fill = kZero) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}

    uint16_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
    uint16_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }

    QX_IMAGE_DATA data(int32_t format = QX_PIXEL_FORMAT_DEPTH16) {
        QX_IMAGE_DATA d{};
        d.buffer = reinterpret_cast<uint8_t*>(px.data());
        d.size = static_cast<int32_t>(px.size() * sizeof(uint16_t));
        d.width = width;
        d.height = height;
        d.pixelFormat = format;
        return d;
    }

    int width;
    int height;
    std::vector<uint16_t> px;
};

Image randomImage(int w, int h, std::mt19937& rng, int lo, int hi, double zeroShare) {
    std::uniform_int_distribution<int> value(lo, hi);
    std::bernoulli_distribution zero(zeroShare);
    Image img(w, h);
    for (uint16_t& v : img.px) v = zero(rng) ? kZero : static_cast<uint16_t>(value(rng));
    return img;
}

QX_DEPTH_ENHENCE_PARAMS params(float sigmaSpatial, float sigmaRange, int32_t window, float ratio) {
    return QX_DEPTH_ENHENCE_PARAMS{sigmaSpatial, sigmaRange, window, ratio};
}

const QX_DEPTH_ENHENCE_PARAMS kFuseOnly = params(0.0f, 0.0f, 0, 0.0f);

// Runs the filter on copies of the frames; the output starts as `start`.
Image enhance(std::vector<Image> frames, const QX_DEPTH_ENHENCE_PARAMS& p, Image* guide = nullptr,
              int32_t guideFormat = QX_PIXEL_FORMAT_DEPTH16) {
    std::vector<QX_IMAGE_DATA> data;
    for (Image& f : frames) data.push_back(f.data());
    Image out(frames[0].width, frames[0].height, 0xBEEF);
    QX_IMAGE_DATA outData = out.data();
    QX_IMAGE_DATA guideData = guide != nullptr ? guide->data(guideFormat) : QX_IMAGE_DATA{};
    EXPECT_EQ(QXDepthEnhenceFilter(data.data(), static_cast<int>(data.size()), guide != nullptr ? &guideData : nullptr,
                                   &outData, &p),
              QX_SUCCESS);
    return out;
}

// ---- a brute-force model of the smoothing ------------------------------------
// Distances from the edge image as written down for the filter; each window
// found by testing every position of the line, no running sums.

int64_t stepBetween(uint16_t a, uint16_t b, float sigmaSpatial, float sigmaRange) {
    const float d = ((a == 0) != (b == 0)) ? 10000.0f : static_cast<float>(std::abs(int{a} - int{b}));
    return static_cast<int64_t>(1.0f + (sigmaSpatial / sigmaRange) * d);
}

std::vector<uint16_t> boxModel(const std::vector<uint16_t>& line, const std::vector<int64_t>& dist, int64_t r) {
    std::vector<uint16_t> result(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        int64_t sum = 0;
        int64_t n = 0;
        for (size_t k = 0; k < line.size(); ++k) {
            if (std::llabs(dist[k] - dist[i]) <= r) {
                sum += line[k];
                ++n;
            }
        }
        result[i] = static_cast<uint16_t>(static_cast<float>(sum) / static_cast<float>(n));
    }
    return result;
}

Image smoothModel(Image img, const Image& edge, float sigmaSpatial, float sigmaRange) {
    const int w = img.width;
    const int h = img.height;
    std::vector<std::vector<int64_t>> rowDist(h, std::vector<int64_t>(w, 0));
    std::vector<std::vector<int64_t>> colDist(w, std::vector<int64_t>(h, 0));
    for (int y = 0; y < h; ++y) {
        for (int x = 1; x < w; ++x) {
            rowDist[y][x] = rowDist[y][x - 1] + stepBetween(edge.at(x - 1, y), edge.at(x, y), sigmaSpatial, sigmaRange);
        }
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 1; y < h; ++y) {
            colDist[x][y] = colDist[x][y - 1] + stepBetween(edge.at(x, y - 1), edge.at(x, y), sigmaSpatial, sigmaRange);
        }
    }
    for (int p = 2; p >= 0; --p) {
        const auto r = static_cast<int64_t>(std::pow(2.0, p) * sigmaSpatial / std::sqrt(63.0) * 3.0);
        Image between(w, h);  // after the row pass
        for (int y = 0; y < h; ++y) {
            std::vector<uint16_t> row(img.px.begin() + y * w, img.px.begin() + (y + 1) * w);
            const std::vector<uint16_t> smoothed = boxModel(row, rowDist[y], r);
            for (int x = 0; x < w; ++x) between.at(x, y) = smoothed[x];
        }
        for (int x = 0; x < w; ++x) {
            std::vector<uint16_t> column(h);
            for (int y = 0; y < h; ++y) column[y] = between.at(x, y);
            const std::vector<uint16_t> smoothed = boxModel(column, colDist[x], r);
            for (int y = 0; y < h; ++y) img.at(x, y) = smoothed[y];
        }
    }
    return img;
}

}  // namespace

// ---- argument checks -------------------------------------------------------------

// A valid call of two 8x6 frames, a guide and an output; each case breaks
// one thing. Every parameter is on, so an accepted call would change the
// output.
struct CallSetup {
    CallSetup() : first(8, 6, 1000), second(8, 6, 1200), guide(8, 6, 500), out(8, 6, 0x1234) {
        first.at(3, 3) = 7000;
        frames = {first.data(), second.data()};
        outData = out.data();
        guideData = guide.data();
    }
    QX_STATUS call() {
        return QXDepthEnhenceFilter(framesPtr ? frames.data() : nullptr, count, guidePtr ? &guideData : nullptr,
                                    outPtr ? &outData : nullptr, paramsPtr ? &p : nullptr);
    }

    Image first, second, guide, out;
    std::vector<QX_IMAGE_DATA> frames;
    QX_IMAGE_DATA outData;
    QX_IMAGE_DATA guideData;
    QX_DEPTH_ENHENCE_PARAMS p = params(4.0f, 50.0f, 4, 0.5f);
    int count = 2;
    bool framesPtr = true, guidePtr = true, outPtr = true, paramsPtr = true;
};

struct StatusCase {
    const char* name;
    std::function<void(CallSetup&)> breakIt;
    QX_STATUS expected;
};

TEST(DepthEnhance, RefusesBadArgumentsBeforeAnyPixelChanges) {
    const StatusCase cases[] = {
        {"no frames", [](CallSetup& s) { s.framesPtr = false; }, QX_ERR_NULL_POINTER},
        {"no output", [](CallSetup& s) { s.outPtr = false; }, QX_ERR_NULL_POINTER},
        {"no parameters", [](CallSetup& s) { s.paramsPtr = false; }, QX_ERR_NULL_POINTER},
        {"output without pixels", [](CallSetup& s) { s.outData.buffer = nullptr; }, QX_ERR_NULL_POINTER},
        {"null before count", [](CallSetup& s) { s.paramsPtr = false, s.count = 0; }, QX_ERR_NULL_POINTER},
        {"count 0", [](CallSetup& s) { s.count = 0; }, QX_ERR_INVALID_PARAMETER},
        {"count 11", [](CallSetup& s) { s.count = 11; }, QX_ERR_INVALID_PARAMETER},
        {"count before output", [](CallSetup& s) { s.count = 11, s.outData.size = 0; }, QX_ERR_INVALID_PARAMETER},
        {"8-bit output", [](CallSetup& s) { s.outData.pixelFormat = QX_PIXEL_FORMAT_MONO; }, QX_ERR_OUT_OF_MEMORY},
        {"IR output", [](CallSetup& s) { s.outData.pixelFormat = QX_PIXEL_FORMAT_MONO16; }, QX_ERR_OUT_OF_MEMORY},
        {"output one byte short", [](CallSetup& s) { s.outData.size -= 1; }, QX_ERR_OUT_OF_MEMORY},
        {"output size 0", [](CallSetup& s) { s.outData.size = 0; }, QX_ERR_OUT_OF_MEMORY},
        {"output width 0", [](CallSetup& s) { s.outData.width = 0; }, QX_ERR_OUT_OF_MEMORY},
        {"output sides negative", [](CallSetup& s) { s.outData.width = -8, s.outData.height = -6; },
         QX_ERR_OUT_OF_MEMORY},
        {"output before frames", [](CallSetup& s) { s.outData.size = 0, s.frames[1].width = 7; }, QX_ERR_OUT_OF_MEMORY},
        {"frame narrower", [](CallSetup& s) { s.frames[1].width = 7; }, QX_ERR_INVALID_PARAMETER},
        {"frame taller", [](CallSetup& s) { s.frames[0].height = 7; }, QX_ERR_INVALID_PARAMETER},
        {"frame without pixels", [](CallSetup& s) { s.frames[1].buffer = nullptr; }, QX_ERR_INVALID_PARAMETER},
        {"IR frame", [](CallSetup& s) { s.frames[1].pixelFormat = QX_PIXEL_FORMAT_MONO16; }, QX_ERR_INVALID_PARAMETER},
        {"guide narrower", [](CallSetup& s) { s.guideData.width = 7; }, QX_ERR_INVALID_PARAMETER},
        {"guide shorter", [](CallSetup& s) { s.guideData.height = 5; }, QX_ERR_INVALID_PARAMETER},
        {"8-bit guide", [](CallSetup& s) { s.guideData.pixelFormat = QX_PIXEL_FORMAT_MONO; }, QX_ERR_INVALID_PARAMETER},
        {"colour guide", [](CallSetup& s) { s.guideData.pixelFormat = QX_PIXEL_FORMAT_BGR; }, QX_ERR_INVALID_PARAMETER},
        {"guide without pixels", [](CallSetup& s) { s.guideData.buffer = nullptr; }, QX_ERR_INVALID_PARAMETER},
        {"depth guide", [](CallSetup&) {}, QX_SUCCESS},
        {"IR guide", [](CallSetup& s) { s.guideData.pixelFormat = QX_PIXEL_FORMAT_MONO16; }, QX_SUCCESS},
        {"no guide", [](CallSetup& s) { s.guidePtr = false; }, QX_SUCCESS},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        CallSetup s;
        c.breakIt(s);
        const std::vector<uint16_t> before = s.out.px;
        EXPECT_EQ(s.call(), c.expected);
        if (c.expected == QX_SUCCESS) {
            EXPECT_NE(s.out.px, before);
        } else {
            EXPECT_EQ(s.out.px, before);
        }
    }
}

// ---- fusion ------------------------------------------------------------------------

struct FusionCase {
    const char* name;
    std::vector<uint16_t> values;  // one pixel over the frames
    uint16_t expected;
};

TEST(DepthEnhance, FusesTheTruncatedMeanOfNonZeroValues) {
    const FusionCase cases[] = {
        {"one frame copied", {1234}, 1234},
        {"zero left out", {1000, 0}, 1000},
        {"mean truncated", {1000, 1001}, 1000},
        {"all zero", {0, 0, 0}, 0},
        {"thirds", {1000, 0, 1001, 1003}, 1001},
        {"ten frames near the top", {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65534}, 65534},
    };
    for (const FusionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Image> frames;
        for (uint16_t v : c.values) frames.emplace_back(3, 2, v);
        const Image out = enhance(frames, kFuseOnly);
        EXPECT_EQ(out.px, std::vector<uint16_t>(6, c.expected));
    }
}

// With every parameter 0 the output is the per-pixel fusion alone, even for
// a speckled image that outlier removal or smoothing would change; an
// output sharing its pixels with the first frame gets the same result.
TEST(DepthEnhance, ZeroParametersOnlyFuse) {
    std::mt19937 rng(7);
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        std::vector<Image> frames;
        for (int f = 0; f < count; ++f) frames.push_back(randomImage(24, 18, rng, 1, 65535, 0.4));
        Image expected(24, 18);
        for (size_t i = 0; i < expected.px.size(); ++i) {
            float sum = 0.0f;
            int n = 0;
            for (const Image& f : frames) {
                if (f.px[i] != 0) sum += f.px[i], ++n;
            }
            expected.px[i] = n == 0 ? 0 : static_cast<uint16_t>(sum / static_cast<float>(n));
        }
        EXPECT_EQ(enhance(frames, kFuseOnly).px, expected.px);

        std::vector<QX_IMAGE_DATA> data;
        for (Image& f : frames) data.push_back(f.data());
        QX_IMAGE_DATA shared = data[0];
        ASSERT_EQ(QXDepthEnhenceFilter(data.data(), count, nullptr, &shared, &kFuseOnly), QX_SUCCESS);
        EXPECT_EQ(frames[0].px, expected.px);
    }
}

// ---- outlier removal -----------------------------------------------------------------

struct Pixel {
    int x;
    int y;
    uint16_t v;
};

struct OutlierCase {
    const char* name;
    std::vector<Pixel> pixels;  // on an empty 20x20 image
    std::vector<bool> kept;     // per pixel
};

// Window 10 and ratio 0.1: h = 5, a pixel survives with at least 3 window
// pixels (itself included) in its own or a neighbouring 30-wide bucket. The
// window of (x, y) is rows y-5..y+4 and columns x-5..x+4; columns 5..13 and
// rows 5..14 are tested.
TEST(DepthEnhance, RemovesPixelsWithTooLittleSupport) {
    const OutlierCase cases[] = {
        {"lone pixel", {{10, 10, 1000}}, {false}},
        {"three of one bucket", {{10, 10, 1000}, {11, 10, 1000}, {10, 11, 1000}}, {true, true, true}},
        {"two are too few", {{10, 10, 1000}, {11, 10, 1000}}, {false, false}},
        {"29 and 30 support each other", {{10, 10, 29}, {11, 10, 30}, {10, 11, 30}}, {true, true, true}},
        {"29 and 59 support each other", {{10, 10, 29}, {11, 10, 59}, {10, 11, 59}}, {true, true, true}},
        {"29 and 60 do not", {{10, 10, 29}, {11, 10, 60}, {10, 11, 60}, {11, 11, 60}}, {false, true, true, true}},
        {"29 and 90 do not", {{10, 10, 29}, {11, 10, 90}, {10, 11, 90}, {11, 11, 90}}, {false, true, true, true}},
        {"first tested corner", {{5, 5, 1000}}, {false}},
        {"last tested corner", {{13, 14, 1000}}, {false}},
        {"left border untested", {{4, 10, 1000}}, {true}},
        {"top border untested", {{10, 4, 1000}}, {true}},
        {"right border untested", {{14, 10, 1000}}, {true}},
        {"bottom border untested", {{10, 15, 1000}}, {true}},
        // (6, 14) sees the pair five rows up, the pair does not see it: the
        // pair goes, yet (6, 14) was judged on the image before removal.
        {"judged before removal", {{6, 9, 1000}, {7, 9, 1000}, {6, 14, 1000}}, {false, false, true}},
        {"window reaches four rows down", {{10, 10, 1000}, {11, 10, 1000}, {10, 14, 1000}}, {true, true, true}},
        {"window ends a column early", {{8, 10, 1000}, {8, 11, 1000}, {13, 10, 1000}}, {false, false, true}},
    };
    for (const OutlierCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(20, 20);
        for (const Pixel& p : c.pixels) img.at(p.x, p.y) = p.v;
        const Image out = enhance({img}, params(0.0f, 0.0f, 10, 0.1f));
        Image expected(20, 20);
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            if (c.kept[i]) expected.at(c.pixels[i].x, c.pixels[i].y) = c.pixels[i].v;
        }
        EXPECT_EQ(out.px, expected.px);
    }
}

// ---- smoothing ---------------------------------------------------------------------------

struct SmoothCase {
    const char* name;
    float sigmaSpatial;
    float sigmaRange;
    int lo, hi;        // value range of the random image
    double zeroShare;  // share of empty pixels
    bool guided;       // a separate random guide, else the output guides
};

// Running sums, the transposed copy and the 64-bit distances against a model
// that finds every window by brute force. The image is not square, so a
// mixed-up row and column shows.
TEST(DepthEnhance, SmoothingMatchesBruteForceWindows) {
    const SmoothCase cases[] = {
        {"flat with holes", 10.0f, 50.0f, 1000, 1020, 0.1, false},
        {"wide range, guided", 10.0f, 50.0f, 1000, 1200, 0.2, true},
        {"large values", 8.0f, 500.0f, 60000, 65535, 0.05, false},
        {"small radius", 1.5f, 20.0f, 0, 100, 0.3, true},
        {"radius beyond the image", 40.0f, 1.0e6f, 1, 65535, 0.0, false},
        {"sparse", 12.0f, 100.0f, 500, 700, 0.7, true},
    };
    std::mt19937 rng(11);
    for (const SmoothCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = randomImage(23, 17, rng, c.lo, c.hi, c.zeroShare);
        Image guide = randomImage(23, 17, rng, c.lo, c.hi, c.zeroShare);
        const QX_DEPTH_ENHENCE_PARAMS p = params(c.sigmaSpatial, c.sigmaRange, 0, 0.0f);
        const Image out = enhance({img}, p, c.guided ? &guide : nullptr);
        const Image expected = smoothModel(img, c.guided ? guide : img, c.sigmaSpatial, c.sigmaRange);
        EXPECT_EQ(out.px, expected.px);
        EXPECT_NE(out.px, img.px);  // the case does smooth
    }
}

// sigma_spatial 0.5 gives radius trunc(4 * 0.5 / sqrt(63) * 3) = 0 at every
// iteration: each window is its own pixel.
TEST(DepthEnhance, ZeroRadiusLeavesTheImage) {
    std::mt19937 rng(3);
    Image img = randomImage(16, 9, rng, 1, 65535, 0.3);
    Image guide = randomImage(16, 9, rng, 1, 65535, 0.3);
    EXPECT_EQ(enhance({img}, params(0.5f, 0.001f, 0, 0.0f)).px, img.px);
    EXPECT_EQ(enhance({img}, params(0.5f, 1000.0f, 0, 0.0f), &guide, QX_PIXEL_FORMAT_MONO16).px, img.px);
}

struct EdgeCase {
    const char* name;
    float sigmaSpatial;
    float sigmaRange;
    uint16_t left;   // value of columns 0..7, rows alike
    uint16_t right;  // value of columns 8..15
    bool crossed;
};

// Two flat halves: smoothing keeps them apart while the step across the
// border exceeds every radius (4 * sigma_spatial / sqrt(63) * 3 at most) and
// mixes them once a radius reaches it. A border with an empty half steps by
// 1 + 10000 * sigma_spatial / sigma_range whatever the other value.
TEST(DepthEnhance, SmoothingCrossesAnEdgeOnlyWithinTheRadius) {
    const EdgeCase cases[] = {
        // radius 15, border step 1 + 10000 * 0.01 = 101
        {"empty half kept apart", 10.0f, 1000.0f, 0, 2000, false},
        {"empty half on the right", 10.0f, 1000.0f, 2000, 0, false},
        // border step 1 + 10000 * 0.0001 = 2
        {"empty half reached", 10.0f, 100000.0f, 0, 2000, true},
        // border step 1 + 1000 * 0.01 = 11: the first radius crosses
        {"depth step reached", 10.0f, 1000.0f, 1000, 2000, true},
        // border step 1 + 1000 * 0.1 = 101
        {"depth step kept apart", 10.0f, 100.0f, 1000, 2000, false},
        // steps far beyond 32 bits, radius 1.5 million: no overflow, apart
        {"enormous range ratio", 1.0e6f, 1.0e-3f, 1000, 3000, false},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(16, 6);
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) img.at(x, y) = x < 8 ? c.left : c.right;
        }
        const Image out = enhance({img}, params(c.sigmaSpatial, c.sigmaRange, 0, 0.0f));
        if (c.crossed) {
            EXPECT_NE(out.px, img.px);
        } else {
            EXPECT_EQ(out.px, img.px);
        }
    }
}

// The guide, not the output, decides where edges are: a flat guide lets a
// sharp step of the output blur; a guide with that step keeps it.
TEST(DepthEnhance, GuideDecidesTheEdges) {
    Image img(16, 6);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) img.at(x, y) = x < 8 ? 1000 : 3000;
    }
    Image flat(16, 6, 1000);
    const QX_DEPTH_ENHENCE_PARAMS p = params(10.0f, 100.0f, 0, 0.0f);
    EXPECT_EQ(enhance({img}, p).px, img.px);
    const Image blurred = enhance({img}, p, &flat);
    EXPECT_GT(blurred.at(7, 0), 1000);
    EXPECT_LT(blurred.at(8, 0), 3000);
}

// The edges come from the image as it is before smoothing, even when the
// guide's pixels are the output's own: each sharing guide acts as no guide.
TEST(DepthEnhance, GuideSharingTheOutputIsReadBeforeSmoothing) {
    std::mt19937 rng(19);
    const Image frame = randomImage(21, 13, rng, 900, 1100, 0.1);
    const QX_DEPTH_ENHENCE_PARAMS p = params(10.0f, 50.0f, 0, 0.0f);
    const Image expected = enhance({frame}, p);
    ASSERT_NE(expected.px, frame.px);

    enum class Sharing { GuideIsOutput, OutputAndGuideAreTheFrame, GuideIsTheFrame };
    for (Sharing sharing : {Sharing::GuideIsOutput, Sharing::OutputAndGuideAreTheFrame, Sharing::GuideIsTheFrame}) {
        SCOPED_TRACE(static_cast<int>(sharing));
        Image in = frame;
        Image out(21, 13);
        QX_IMAGE_DATA inData = in.data();
        QX_IMAGE_DATA outData = sharing == Sharing::OutputAndGuideAreTheFrame ? in.data() : out.data();
        const QX_IMAGE_DATA guideData = sharing == Sharing::GuideIsOutput ? outData : inData;
        ASSERT_EQ(QXDepthEnhenceFilter(&inData, 1, &guideData, &outData, &p), QX_SUCCESS);
        EXPECT_EQ(sharing == Sharing::OutputAndGuideAreTheFrame ? in.px : out.px, expected.px);
    }
}
