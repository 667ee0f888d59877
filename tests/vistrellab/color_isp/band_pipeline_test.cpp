// The colour ISP run band by band against the same ISP pulling its stages
// one by one over whole images: on random raw frames, for band heights that
// cut the frame at odd rows, at single rows and not at all, with every
// demosaic method and Bayer layout, both brightness modes, colour
// correction, gamma, per-column black levels, defect pixels and every
// instruction-set build of the pixel loops, every output byte and the
// automatic white-balance gains must be the same.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "CpuLevel.h"
#include "QXApi.h"
#include "color_isp/QxIspContext.h"

using qxisp::SoftISPContext;

namespace {

constexpr int kChannels = 3;
constexpr int kFramesPerCase = 2;
// Pulls the stages one by one.
constexpr int kStageByStage = 0;

enum Method : int { kSimple = 0, kBilinear = 1, kHqLinear = 2 };

struct Case {
    const char* name;
    int width;
    int height;
    int bandRows;
    int method;
    int32_t format;   // raw layout of the input
    int pattern;      // QX_ISP_FEATURE_BAYER_PATTERN
    bool autoBright;  // else brightness 100, contrast -50
    float gamma;
    bool colourMatrix;     // a matrix with square and cross terms
    bool columnLevels;     // per-column black levels and gains
    float shading = 1.0f;  // factor on the shading coefficients QXISPCreate sets
    int scale = 1;         // QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE
    bool defects = false;  // a defect list with edge, neighbouring, repeated and outside points
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// An ISP as QXISPCreate leaves it (automatic white balance and brightness,
// shading, black level 11), sized for the case, released with the scope.
class Isp {
public:
    Isp(const Case& c, int bandRows, int threads = 1) {
        EXPECT_EQ(QX_SUCCESS, QXISPCreate(&m_handle));
        static_cast<SoftISPContext*>(m_handle)->setBandRows(bandRows);
        static_cast<SoftISPContext*>(m_handle)->setBandThreads(threads);
        const int fullWidth = c.width * c.scale;
        const int fullHeight = c.height * c.scale;
        set(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, c.scale);
        set(QX_ISP_FEATURE_IMAGE_SIZE, std::array<int, 2>{fullWidth, fullHeight});
        set(QX_ISP_FEATURE_SHADING_CENTER, std::array<int, 2>{fullWidth / 2 + 1, fullHeight / 3});
        set(QX_ISP_FEATURE_DEMOSAIC_METHOD, c.method);
        set(QX_ISP_FEATURE_BAYER_PATTERN, c.pattern);
        set(QX_ISP_FEATURE_AUTOBRIGHT, c.autoBright ? 1 : 0);
        set(QX_ISP_FEATURE_BRIGHT, 100);
        set(QX_ISP_FEATURE_CONTRAST, -50);
        set(QX_ISP_FEATURE_GAMMA, c.gamma);
        std::array<float, 9> shading{};
        QXISPGetFeature(m_handle, QX_ISP_FEATURE_SHADING, shading.data(), sizeof shading);
        for (float& k : shading) k *= c.shading;
        set(QX_ISP_FEATURE_SHADING, shading);
        if (c.colourMatrix) {
            std::array<float, 27> m{};
            for (int k = 0; k < 3; ++k) {
                m[size_t(9 * k + k)] = 1.1f;
                m[size_t(9 * k + (k + 1) % 3)] = -0.15f;
                m[size_t(9 * k + 3 + k)] = 0.0004f;
                m[size_t(9 * k + 6 + (k + 2) % 3)] = -0.0007f;
            }
            set(QX_ISP_FEATURE_CCM, m);
            set(QX_ISP_FEATURE_CCM_ENABLE, 1);
        }
        if (c.columnLevels) {
            std::vector<float> offsets(size_t(2 * fullWidth));
            std::vector<float> gains(size_t(2 * fullWidth));
            for (size_t i = 0; i < offsets.size(); ++i) {
                offsets[i] = float(i % 7) * 0.5f;
                gains[i] = 0.9f + float(i % 5) * 0.05f;
            }
            setBlob(QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, offsets);
            setBlob(QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, gains);
            set(QX_ISP_FEATURE_BLACK_LEVEL, 9);  // the column data take effect
        }
        if (c.defects) {
            const int w = c.width;
            const int h = c.height;
            const std::vector<std::array<int, 2>> points = {
                {0, 0},         {1, 1},         {w - 1, h - 1}, {4, 4}, {6, 4},
                {w / 2, h / 2}, {w / 2, h / 2}, {w, 0},         {0, h}, {3, h - 2},
            };
            std::vector<uint16_t> list;
            for (const auto& p : points) {
                list.push_back(static_cast<uint16_t>(p[0] * c.scale));
                list.push_back(static_cast<uint16_t>(p[1] * c.scale));
            }
            EXPECT_EQ(QX_SUCCESS, QXISPSetFeature(m_handle, QX_ISP_FEATURE_DEFECT_PIXEL_LIST, list.data(),
                                                  int(list.size() * sizeof(uint16_t))));
        }
    }
    ~Isp() { QXISPRelease(&m_handle); }
    Isp(const Isp&) = delete;
    Isp& operator=(const Isp&) = delete;

    std::vector<uint8_t> process(std::vector<uint8_t>& raw, const Case& c) {
        QX_IMAGE_DATA in{};
        in.buffer = raw.data();
        in.size = static_cast<int32_t>(raw.size());
        in.width = c.width;
        in.height = c.height;
        in.pixelFormat = c.format;
        std::vector<uint8_t> bgr(raw.size() * kChannels);
        QX_IMAGE_DATA out{};
        out.buffer = bgr.data();
        out.size = static_cast<int32_t>(bgr.size());
        EXPECT_EQ(QX_SUCCESS, QXISPProcessImage(m_handle, &in, &out));
        return bgr;
    }
    std::array<float, 3> whiteBalanceGains() {
        std::array<float, 3> g{};
        QXISPGetFeature(m_handle, QX_ISP_FEATURE_WHITEBALANCE_GAIN, g.data(), sizeof g);
        return g;
    }

private:
    template <class T>
    void set(QX_ISP_FEATURE_ID id, const T& value) {
        EXPECT_EQ(QX_SUCCESS, QXISPSetFeature(m_handle, id, &value, sizeof value));
    }
    void setBlob(QX_ISP_FEATURE_ID id, const std::vector<float>& values) {
        EXPECT_EQ(QX_SUCCESS, QXISPSetFeature(m_handle, id, values.data(), int(values.size() * sizeof(float))));
    }
    QX_ISP_HANDLE m_handle = nullptr;
};

// Random raw values, with a few saturated and black runs so that every clamp
// of the chain is reached.
std::vector<uint8_t> randomRaw(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<uint8_t> raw(size_t(width) * height);
    for (uint8_t& v : raw) v = static_cast<uint8_t>(value(rng));
    for (size_t i = 0; i < raw.size() / 8; ++i) raw[i * 5 % raw.size()] = (i % 2 != 0) ? 255 : 0;
    return raw;
}

// Runs kFramesPerCase random frames through both and compares them.
void expectEqualOutputs(const Case& c, Isp& banded, Isp& staged) {
    for (int frame = 0; frame < kFramesPerCase; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        std::vector<uint8_t> raw = randomRaw(c.width, c.height, uint32_t(c.width * 131 + c.height + frame));
        const std::vector<uint8_t> expected = staged.process(raw, c);
        const std::vector<uint8_t> actual = banded.process(raw, c);
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const size_t pixel = i / kChannels;
            ASSERT_EQ(int(expected[i]), int(actual[i])) << "row " << pixel / size_t(c.width) << " column "
                                                        << pixel % size_t(c.width) << " channel " << i % kChannels;
        }
        EXPECT_EQ(staged.whiteBalanceGains(), banded.whiteBalanceGains());
    }
}

class IspBands : public testing::TestWithParam<Case> {};

// At every instruction-set build of the pixel loops.
TEST_P(IspBands, EqualTheStagesOneByOne) {
    const Case& c = GetParam();
    for (int level : vxtest::kCpuLevels) {
        SCOPED_TRACE(vxtest::cpuLevelName(level));
        vxtest::ScopedCpuLevel cpu(level);
        Isp banded(c, c.bandRows);
        Isp staged(c, kStageByStage);
        expectEqualOutputs(c, banded, staged);
    }
}

// Bands shared by two and by three threads (more threads than cores on a
// small machine, and band counts that do not divide evenly).
class IspBandsThreaded : public testing::TestWithParam<Case> {};

TEST_P(IspBandsThreaded, EqualTheStagesOneByOne) {
    const Case& c = GetParam();
    for (int threads : {2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Isp banded(c, c.bandRows, threads);
        Isp staged(c, kStageByStage);
        expectEqualOutputs(c, banded, staged);
    }
}

// Band heights cut at odd rows (7, 13), at every row (1), at the decode's
// own minimum (2), into one band (bands taller than the image) and into a
// short last band; frames from the smallest the demosaic takes up.
const Case kCases[] = {
    {"bilinear_gbrg_band7", 64, 48, 7, kBilinear, QX_PIXEL_FORMAT_BAYER8GB, 0, true, 1.0f, false, false},
    {"simple_rggb_band1_manual_gamma", 70, 38, 1, kSimple, QX_PIXEL_FORMAT_BAYER8RG, 2, false, 0.8f, false, false},
    {"hq_bggr_band13_matrix", 102, 62, 13, kHqLinear, QX_PIXEL_FORMAT_BAYER8BG, 1, true, 1.3f, true, false},
    {"bilinear_grbg_one_band_columns", 40, 30, 1000, kBilinear, QX_PIXEL_FORMAT_BAYER8GR, 3, false, 1.0f, false, true},
    {"hq_from_source_band2_columns", 96, 64, 2, kHqLinear, QX_PIXEL_FORMAT_BAYER8GR, 255, false, 0.6f, true, true},
    {"simple_smallest_band3", 6, 6, 3, kSimple, QX_PIXEL_FORMAT_BAYER8GB, 0, true, 1.0f, true, false},
    {"unknown_method_band5", 34, 22, 5, 9, QX_PIXEL_FORMAT_BAYER8RG, 255, true, 1.0f, false, false},
    // Shading gains beyond 16 bits, negative ones, and ones whose products
    // leave 32 bits.
    {"steep_shading_band9", 48, 40, 9, kBilinear, QX_PIXEL_FORMAT_BAYER8GB, 0, true, 1.0f, false, false, 100.0f},
    {"negative_shading_band11", 48, 40, 11, kBilinear, QX_PIXEL_FORMAT_BAYER8GB, 0, false, 1.0f, false, true, -3.0f},
    {"huge_shading_band4", 48, 40, 4, kHqLinear, QX_PIXEL_FORMAT_BAYER8RG, 2, true, 0.9f, true, false, 5000.0f},
    // Defect corrections inside bands and at their edges, and half-resolution
    // input (calibration in full-resolution coordinates).
    {"defects_band3", 40, 26, 3, kBilinear, QX_PIXEL_FORMAT_BAYER8GB, 0, true, 1.0f, false, false, 1.0f, 1, true},
    {"half_resolution_defects_band6", 36, 24, 6, kHqLinear, QX_PIXEL_FORMAT_BAYER8BG, 1, false, 0.7f, true, true, 1.0f,
     2, true},
};

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, IspBands, testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, IspBandsThreaded, testing::ValuesIn(kCases), caseName);

}  // namespace
