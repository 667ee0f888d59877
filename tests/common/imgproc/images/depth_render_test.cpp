// Depth colouring: the automatic range and the classic table, the colours of
// the three table schemes, grey, the shared scheme table (rebuilt only on a
// scheme change, and never mixed up between threads), the colour tables the
// schemes come from, and the interpolated colour maps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ColorMapper.h"
#include "DepthRender.h"
#include "ImgProc.h"
#include "TempDir.h"
#include "liborvantis.h"
#include "qx_color_map.h"

namespace {

using orvantis::ImgProc;
using Rgb = std::array<uint8_t, 3>;

enum : int { kClassic = 0, kAutumn = 1, kTurbo = 2, kGrey = 3 };

std::vector<uint8_t> render(const std::vector<uint16_t>& depth, int width, int height, int scheme) {
    std::vector<uint8_t> rgb(depth.size() * 3, 0xA5);
    EXPECT_EQ(0, ImgProc::depth_image_render(depth.data(), rgb.data(), width, height, scheme, 1.0f));
    return rgb;
}

Rgb pixel(const std::vector<uint8_t>& rgb, size_t index) {
    return {rgb[3 * index], rgb[3 * index + 1], rgb[3 * index + 2]};
}

// A row whose automatic range is exactly 1000..1255, so depth d takes index
// d - 1000: 100 pixels at each end outweigh the 1 % cut at either side.
struct IndexRow {
    std::vector<uint16_t> depth;
    size_t at(int index) const { return at_index.at(index); }
    std::map<int, size_t> at_index;
};

IndexRow indexRow(const std::vector<int>& indexes) {
    constexpr uint16_t kLow = 1000;
    constexpr int kEnds = 100;
    IndexRow row;
    row.depth.assign(kEnds, kLow);
    row.depth.insert(row.depth.end(), kEnds, kLow + 255);
    for (int index : indexes) {
        row.at_index[index] = row.depth.size();
        row.depth.push_back(static_cast<uint16_t>(kLow + index));
    }
    return row;
}

// Values 1..100 once each, and one pixel without depth: 1 % of 100 is cut
// at each end, so the range is 2..99 (span 97). Far depths (the same values
// 60000 further) scale exactly as near ones, even next to a rounding edge.
TEST(DepthRenderRange, PercentileRangeAndClassicTable) {
    struct Row {
        uint16_t depth;
        Rgb colour;
    };
    const Row rows[] = {
        {1, {255, 0, 50}},      // below the range: index 0
        {2, {255, 0, 50}},      // index 0
        {33, {255, 126, 50}},   // 31 x 255 / 97 = 81.495: index 81
        {50, {255, 196, 50}},   // 48 x 255 / 97 = 126.2: index 126
        {68, {163, 165, 123}},  // 66 x 255 / 97 = 173.505: index 174
        {99, {1, 104, 253}},    // index 255
        {100, {1, 104, 253}},   // above the range: index 255
        {0, {0, 0, 0}},         // no depth: black
    };
    for (uint16_t offset : {0, 60000}) {
        std::vector<uint16_t> depth;
        for (uint16_t v = 1; v <= 100; ++v) depth.push_back(static_cast<uint16_t>(v + offset));
        depth.push_back(0);
        const auto rgb = render(depth, static_cast<int>(depth.size()), 1, kClassic);
        for (const Row& row : rows) {
            const size_t index = row.depth == 0 ? depth.size() - 1 : row.depth - 1u;
            EXPECT_EQ(row.colour, pixel(rgb, index)) << "depth " << row.depth << " + " << offset;
        }
    }
}

// The colours each table scheme gives the 8-bit indexes 0, 128 and 255.
TEST(DepthRenderSchemes, ColoursAtTheTableEnds) {
    const IndexRow row = indexRow({0, 128, 255});
    struct Scheme {
        int scheme;
        Rgb at0, at128, at255;
    };
    const Scheme schemes[] = {
        {kClassic, {255, 0, 50}, {255, 200, 50}, {1, 104, 253}},
        {kAutumn, {255, 9, 0}, {255, 126, 0}, {255, 241, 0}},
        {kTurbo, {177, 25, 1}, {166, 251, 58}, {67, 80, 190}},
    };
    for (const Scheme& s : schemes) {
        const auto rgb = render(row.depth, static_cast<int>(row.depth.size()), 1, s.scheme);
        EXPECT_EQ(s.at0, pixel(rgb, row.at(0))) << "scheme " << s.scheme;
        EXPECT_EQ(s.at128, pixel(rgb, row.at(128))) << "scheme " << s.scheme;
        EXPECT_EQ(s.at255, pixel(rgb, row.at(255))) << "scheme " << s.scheme;
    }
}

// Depth without any valid pixel is black in every scheme; when every valid
// pixel holds the same value they all take index 0.
TEST(DepthRenderSchemes, NoDepthIsBlackAndOneValueTakesIndexZero) {
    const std::vector<uint16_t> empty(12, 0);
    const std::vector<uint16_t> flat = {0, 700, 700, 700, 0, 700};
    const Rgb first[] = {{255, 0, 50}, {255, 9, 0}, {177, 25, 1}};
    for (int scheme : {kClassic, kAutumn, kTurbo, kGrey}) {
        EXPECT_EQ(std::vector<uint8_t>(empty.size() * 3, 0), render(empty, 4, 3, scheme)) << "scheme " << scheme;
        if (scheme == kGrey) continue;
        const auto rgb = render(flat, 3, 2, scheme);
        for (size_t i = 0; i < flat.size(); ++i) {
            EXPECT_EQ((flat[i] == 0 ? Rgb{0, 0, 0} : first[scheme]), pixel(rgb, i))
                << "scheme " << scheme << " pixel " << i;
        }
    }
}

// Grey is 5/64 of the depth, saturated; every scheme other than 0, 1, 2 is
// grey.
TEST(DepthRenderSchemes, GreyOfAnyOtherScheme) {
    const std::vector<std::pair<uint16_t, uint8_t>> cases = {
        {0, 0}, {63, 4}, {64, 5}, {1000, 78}, {3263, 254}, {3276, 255}, {65535, 255},
    };
    std::vector<uint16_t> depth;
    for (const auto& c : cases) depth.push_back(c.first);
    const int width = static_cast<int>(depth.size());
    const auto grey = render(depth, width, 1, kGrey);
    for (size_t i = 0; i < cases.size(); ++i) {
        const uint8_t g = cases[i].second;
        EXPECT_EQ((Rgb{g, g, g}), pixel(grey, i)) << "depth " << cases[i].first;
    }
    for (int scheme : {7, -1, 100}) EXPECT_EQ(grey, render(depth, width, 1, scheme)) << "scheme " << scheme;
}

// OpenCV's argument errors end in -1 and one log line, never in a throw
// out of the caller's thread.
TEST(DepthRenderSchemes, OpenCvErrorsBecomeMinusOne) {
    vxtest::TempDir dir("vx-depth-render-log");
    const std::string path = dir.file("viewer.log");
    liborvantis::log_to_file(QX_LOG_SEVERITY_DEBUG, path.c_str());
    const std::vector<uint16_t> depth(4, 1000);
    std::vector<uint8_t> rgb(12, 0xA5);
    for (int scheme : {kClassic, kAutumn, kTurbo}) {
        int result = 0;
        EXPECT_NO_THROW(result = ImgProc::depth_image_render(depth.data(), rgb.data(), -2, 2, scheme, 1.0f));
        EXPECT_EQ(-1, result) << "scheme " << scheme;
    }
    liborvantis::reset_logger();
    EXPECT_EQ(std::vector<uint8_t>(12, 0xA5), rgb);
    const std::string text = dir.read("viewer.log");
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(3u, lines) << text;
    EXPECT_NE(std::string::npos, text.find("depth_image_render")) << text;
}

// The scheme table is rebuilt when a frame asks for the other scheme, and
// only then; Classic and grey leave it alone.
TEST(DepthRenderTable, RebuiltOnlyOnASchemeChange) {
    const std::vector<uint16_t> depth = {0, 500, 900, 1300};
    render(depth, 2, 2, kAutumn);
    ASSERT_EQ(orvantis::kColorMapperAutumn, ImgProc::m_render_index);
    const uint8_t* autumn = ImgProc::render.data;
    render(depth, 2, 2, kAutumn);
    render(depth, 2, 2, kClassic);
    render(depth, 2, 2, kGrey);
    EXPECT_EQ(autumn, ImgProc::render.data) << "the same scheme keeps its table";
    EXPECT_EQ(orvantis::kColorMapperAutumn, ImgProc::m_render_index);
    const cv::Mat autumn_table = ImgProc::render.clone();

    render(depth, 2, 2, kTurbo);
    EXPECT_EQ(orvantis::kColorMapperTurbo, ImgProc::m_render_index);
    EXPECT_NE(autumn, ImgProc::render.data);
    ASSERT_EQ(1, ImgProc::render.rows);
    ASSERT_EQ(256, ImgProc::render.cols);
    ASSERT_EQ(CV_8UC3, ImgProc::render.type());
    // Blue, green, red: Turbo's index 0 is red 177, green 25, blue 1.
    EXPECT_EQ(cv::Vec3b(1, 25, 177), ImgProc::render.at<cv::Vec3b>(0, 0));

    render(depth, 2, 2, kAutumn);
    EXPECT_EQ(orvantis::kColorMapperAutumn, ImgProc::m_render_index);
    EXPECT_EQ(0, cv::norm(autumn_table, ImgProc::render, cv::NORM_INF));

    // A row that carries only its name builds nothing.
    ImgProc::CreateRenderMapImage(5, 0, 255, false);
    EXPECT_EQ(orvantis::kColorMapperAutumn, ImgProc::m_render_index);
    EXPECT_EQ(0, cv::norm(autumn_table, ImgProc::render, cv::NORM_INF));
}

// Two threads colouring the same frame, each alternating Autumn and Turbo
// in opposite order, rebuild the shared table all the time; every frame
// still comes out in its own scheme's colours.
TEST(ThreadedRenderScheme, AlternatingSchemesMatchTheSingleThreadReference) {
    constexpr int kWidth = 32, kHeight = 8, kRounds = 1000;
    std::vector<uint16_t> depth(kWidth * kHeight);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(i % 7 == 0 ? 0 : 400 + 13 * i);
    const auto autumn = render(depth, kWidth, kHeight, kAutumn);
    const auto turbo = render(depth, kWidth, kHeight, kTurbo);
    ASSERT_NE(autumn, turbo);

    std::array<int, 2> mismatches{};
    auto work = [&](int thread) {
        for (int round = 0; round < kRounds; ++round) {
            const int scheme = (round + thread) % 2 == 0 ? kAutumn : kTurbo;
            std::vector<uint8_t> rgb(depth.size() * 3);
            const int result = ImgProc::depth_image_render(depth.data(), rgb.data(), kWidth, kHeight, scheme, 1.0f);
            if (result != 0 || rgb != (scheme == kAutumn ? autumn : turbo)) ++mismatches[thread];
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(0, mismatches[0]);
    EXPECT_EQ(0, mismatches[1]);
}

// DepthRender's fixed range (no renderer uses it): values outside the range
// are clamped and black, the range fills the table.
TEST(DepthRenderRange, FixedRangeBlacksOutValuesOutsideIt) {
    DepthRender renderer;
    renderer.auto_range = 0;
    renderer.range_min = 1000;
    renderer.range_max = 1255;
    const cv::Mat depth = (cv::Mat_<uint16_t>(1, 5) << 999, 1000, 1128, 1255, 1256);
    const cv::Mat out = renderer.Compute(depth);
    ASSERT_EQ(CV_8UC3, out.type());
    EXPECT_EQ(cv::Vec3b(0, 0, 0), out.at<cv::Vec3b>(0, 0));
    EXPECT_EQ(cv::Vec3b(50, 0, 255), out.at<cv::Vec3b>(0, 1));
    EXPECT_EQ(cv::Vec3b(50, 200, 255), out.at<cv::Vec3b>(0, 2));
    EXPECT_EQ(cv::Vec3b(253, 104, 1), out.at<cv::Vec3b>(0, 3));
    EXPECT_EQ(cv::Vec3b(0, 0, 0), out.at<cv::Vec3b>(0, 4));
}

// ---- colour tables ---------------------------------------------------------

TEST(ColorMapper, RowsNamesAndTheTwoTablesThatCarryValues) {
    const char* names[] = {"Autumn",  "Cool",      "HSV",     "Magma",  "Pink",    "Spring", "Viridis",
                           "Bone",    "DeepGreen", "Inferno", "Ocean",  "Plasma",  "Summer", "Winter",
                           "Cividis", "Hot_r",     "Jet",     "Parula", "Rainbow", "Turbo"};
    ASSERT_EQ(std::size(names), orvantis::mapper.size());
    for (size_t i = 0; i < orvantis::mapper.size(); ++i) {
        const auto& row = orvantis::mapper[i];
        EXPECT_STREQ(names[i], row.name);
        const bool valued =
            static_cast<int>(i) == orvantis::kColorMapperAutumn || static_cast<int>(i) == orvantis::kColorMapperTurbo;
        EXPECT_EQ(valued, row.red != nullptr && row.green != nullptr && row.blue != nullptr) << names[i];
    }
    struct Entry {
        int row, index;
        Rgb colour;
    };
    const Entry entries[] = {
        {orvantis::kColorMapperAutumn, 0, {255, 0, 0}},     {orvantis::kColorMapperAutumn, 9, {255, 9, 0}},
        {orvantis::kColorMapperAutumn, 126, {255, 127, 0}}, {orvantis::kColorMapperAutumn, 252, {255, 255, 0}},
        {orvantis::kColorMapperAutumn, 253, {191, 255, 0}}, {orvantis::kColorMapperAutumn, 254, {127, 255, 0}},
        {orvantis::kColorMapperAutumn, 255, {63, 255, 0}},  {orvantis::kColorMapperTurbo, 0, {48, 18, 59}},
        {orvantis::kColorMapperTurbo, 1, {49, 21, 66}},     {orvantis::kColorMapperTurbo, 127, {161, 252, 61}},
        {orvantis::kColorMapperTurbo, 255, {122, 4, 2}},
    };
    for (const Entry& e : entries) {
        const auto& row = orvantis::mapper[e.row];
        EXPECT_EQ(e.colour, (Rgb{row.red[e.index], row.green[e.index], row.blue[e.index]}))
            << row.name << " entry " << e.index;
    }
}

// ---- interpolated colour maps -----------------------------------------------

bool near(const orvantis::float3& a, const orvantis::float3& b) {
    constexpr float kTolerance = 1e-3f;
    return std::abs(a.x - b.x) < kTolerance && std::abs(a.y - b.y) < kTolerance && std::abs(a.z - b.z) < kTolerance;
}

std::string text(const orvantis::float3& c) {
    return "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.z) + ")";
}

TEST(QxColorMap, SharedMapsAtTheirEndsAndMiddle) {
    struct Case {
        const char* name;
        const orvantis::qx_color_map& map;
        orvantis::float3 first, middle, last;
    };
    const Case cases[] = {
        {"yellow-black", orvantis::qx_yellow_black, {255, 255, 0}, {167.5f, 167.5f, 0}, {80, 80, 0}},
        {"classic", orvantis::qx_classic, {255, 0, 0}, {127.5f, 0, 127.5f}, {0, 0, 255}},
        // The middle key of five colours is the third colour itself.
        {"jet", orvantis::qx_jet, {255, 0, 0}, {255, 255, 0}, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(0.0f, c.map.min_key()) << c.name;
        EXPECT_EQ(1.0f, c.map.max_key()) << c.name;
        for (float key : {-1.0f, 0.0f}) EXPECT_TRUE(near(c.first, c.map.get(key))) << c.name << " " << key;
        EXPECT_TRUE(near(c.middle, c.map.get(0.5f))) << c.name << " " << text(c.map.get(0.5f));
        for (float key : {1.0f, 2.0f}) EXPECT_TRUE(near(c.last, c.map.get(key))) << c.name << " " << key;
    }
    // Between two control points the colours mix linearly: jet's 0.125 is
    // halfway from (255, 0, 0) to (255, 100, 0).
    EXPECT_TRUE(near({255, 50, 0}, orvantis::qx_jet.calc(0.125f))) << text(orvantis::qx_jet.calc(0.125f));
}

TEST(QxColorMap, KeyedMapsAndCopies) {
    const std::map<float, orvantis::float3> points = {{10, {0, 0, 0}}, {20, {100, 200, 40}}};
    orvantis::qx_color_map map(points, 10);
    EXPECT_EQ(10.0f, map.min_key());
    EXPECT_EQ(20.0f, map.max_key());
    // Table entry trunc(10 x 0.46) = 4, sampled at key 14.
    EXPECT_TRUE(near({40, 80, 16}, map.get(14.6f))) << text(map.get(14.6f));
    EXPECT_TRUE(near({46, 92, 18.4f}, map.calc(14.6f))) << text(map.calc(14.6f));
    const orvantis::qx_color_map copy = map;
    map = orvantis::qx_color_map();
    EXPECT_TRUE(near({40, 80, 16}, copy.get(14.6f))) << "a copy keeps its own table";
    // An empty map gives the key itself.
    EXPECT_TRUE(near({3, 3, 3}, orvantis::qx_color_map().calc(3)));
}

}  // namespace
