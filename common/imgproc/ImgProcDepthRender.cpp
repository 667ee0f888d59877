// Depth colouring by scheme: Classic (DepthRender's own table), Autumn and
// Turbo (a table stretched from a mapper row, shared by every thread that
// colours depth and guarded by render_mutex) and grey.
#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "ColorMapper.h"
#include "DepthRender.h"
#include "ImgProc.h"
#include "liborvantis.h"

namespace orvantis {

cv::Mat ImgProc::render;
std::mutex ImgProc::render_mutex;
int ImgProc::m_render_index = -1;

namespace {

enum : int {
    kSchemeClassic = 0,
    kSchemeAutumn = 1,
    kSchemeTurbo = 2,
};

// The part of each row a scheme stretches over its 256 colours.
struct SchemeTable {
    int index;
    int first;
    int last;
    bool reverse;
};
constexpr SchemeTable kAutumnTable = {kColorMapperAutumn, 9, 239, false};
constexpr SchemeTable kTurboTable = {kColorMapperTurbo, 18, 233, true};

constexpr int kEntries = static_cast<int>(kColorMapEntries);
constexpr int kLastEntry = kEntries - 1;
constexpr float kOneEntry = 1.0f / kEntries;  // 0.00390625, exact in float
constexpr int kByteMax = 255;

// Grey: 5 / 64 of the depth, saturated (3276 and above are white).
constexpr unsigned kGreyNumerator = 5;
constexpr unsigned kGreyShift = 6;

// Builds render from mapper row `index`, entries first..last stretched over
// 256 colours; nothing when render already holds that row. The caller holds
// render_mutex. A row without tables leaves render as it is.
void buildRenderTable(int index, int first, int last, bool reverse) {
    if (index == ImgProc::m_render_index) return;
    if (index < 0 || index >= static_cast<int>(kColorMapperRows)) return;
    const color_mapper_row& row = mapper[index];
    if (row.red == nullptr || row.green == nullptr || row.blue == nullptr) return;
    ImgProc::m_render_index = index;

    const uint8_t* channels[3] = {row.blue, row.green, row.red};
    int a = std::max(first, 0);
    if (a > last) a = last - 1;
    int b = a < last ? last : a + 1;
    b = std::min(b, kLastEntry);
    // Keeps the sub-range inside the row for any arguments.
    a = std::clamp(a, 0, b - 1);
    const int n = b - a + 1;

    cv::Mat table(1, kEntries, CV_8UC3);
    for (int c = 0; c < 3; ++c) {
        int sub[kEntries];
        for (int j = 0; j < n; ++j) {
            const int entry = a + j;
            sub[j] = channels[c][reverse ? kLastEntry - entry : entry];
        }
        for (int i = 0; i < kEntries; ++i) {
            const float x = static_cast<float>(i * n) * kOneEntry;
            const int k = static_cast<int>(x);
            const float f = x - static_cast<float>(k);
            const int step = k + 1 < n ? sub[k + 1] - sub[k] : 0;
            const int value = static_cast<int>(static_cast<float>(sub[k]) + f * static_cast<float>(step) + 0.5f);
            table.at<cv::Vec3b>(0, i)[c] = static_cast<uint8_t>(std::clamp(value, 0, kByteMax));
        }
    }
    ImgProc::render = table;
}

DepthRender makeRenderer(bool classic_table) {
    DepthRender renderer;
    renderer.reset_table = classic_table;
    renderer.color_type = DepthRender::kColorTable;
    renderer.auto_range = 1;
    renderer.range_min = 0;
    renderer.range_max = 0;
    renderer.invalid_value = 0;
    return renderer;
}

// Colours the source with the renderer's table into RGB bytes.
void renderInto(DepthRender& renderer, const void* source, void* destination, int width, int height) {
    const cv::Mat depth(height, width, CV_16UC1, const_cast<void*>(source));
    cv::Mat rgb(height, width, CV_8UC3, destination);
    renderer.ComputeInto(depth, rgb, DepthRender::kOrderRgb);
}

// Autumn and Turbo: one hold of render_mutex spans the check, any rebuild
// and the copy, so the copy is always this scheme's table.
void renderFromMapper(const SchemeTable& scheme, const void* source, void* destination, int width, int height) {
    DepthRender renderer = makeRenderer(false);
    {
        std::lock_guard<std::mutex> lock(ImgProc::render_mutex);
        buildRenderTable(scheme.index, scheme.first, scheme.last, scheme.reverse);
        renderer.color_table.resize(ImgProc::render.cols);
        for (int i = 0; i < ImgProc::render.cols; ++i) {
            const cv::Vec3b& bgr = ImgProc::render.at<cv::Vec3b>(0, i);
            renderer.color_table[i] = cv::Scalar(bgr[0], bgr[1], bgr[2]);
        }
    }
    renderInto(renderer, source, destination, width, height);
}

void renderGrey(const void* source, void* destination, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const auto* depth = static_cast<const uint16_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) {
        const unsigned grey = std::min<unsigned>(kByteMax, (kGreyNumerator * depth[i]) >> kGreyShift);
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = static_cast<uint8_t>(grey);
    }
}

}  // namespace

void ImgProc::CreateRenderMapImage(int index, int first, int last, bool reverse) {
    std::lock_guard<std::mutex> lock(render_mutex);
    buildRenderTable(index, first, last, reverse);
}

void ImgProc::depth_image_render_classic(const void* source, void* destination, int width, int height,
                                         float /*scale*/) {
    DepthRender renderer = makeRenderer(true);
    renderInto(renderer, source, destination, width, height);
}

void ImgProc::depth_image_render_autumn(const void* source, void* destination, int width, int height) {
    renderFromMapper(kAutumnTable, source, destination, width, height);
}

void ImgProc::depth_image_render_turbo(const void* source, void* destination, int width, int height) {
    renderFromMapper(kTurboTable, source, destination, width, height);
}

int ImgProc::depth_image_render(const void* source, void* destination, int width, int height, int scheme, float scale) {
    try {
        switch (scheme) {
        case kSchemeClassic:
            depth_image_render_classic(source, destination, width, height, scale);
            break;
        case kSchemeAutumn:
            depth_image_render_autumn(source, destination, width, height);
            break;
        case kSchemeTurbo:
            depth_image_render_turbo(source, destination, width, height);
            break;
        default:
            renderGrey(source, destination, width, height);
            break;
        }
    } catch (const cv::Exception& e) {
        // OpenCV's own text ends in a line break; the log line carries its
        // message only.
        LOG_ERROR("depth_image_render: scheme " << scheme << " on " << width << "x" << height << " failed: " << e.err
                                                << " in " << e.func);
        return -1;
    }
    return 0;
}

}  // namespace orvantis
