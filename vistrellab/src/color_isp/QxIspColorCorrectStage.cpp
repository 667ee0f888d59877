#include "color_isp/QxIspColorCorrectStage.h"

#include <cmath>
#include <limits>

#include "color_isp/QxIspDemosaicStage.h"

namespace qxisp {

namespace {

constexpr float kIdentity[27] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
// Table values are in units of 1/16.
constexpr float kTableScale = 16.0f;
constexpr int kTableShift = 4;
constexpr int64_t kByteMax = 255;
// Cross terms are floor(a x b / 4).
constexpr int kCrossShift = 2;

// Truncation towards zero into 32 bits, saturating; not a number gives 0.
int32_t saturatingTrunc(float v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t saturatingSum(int32_t a, int32_t b) {
    const int64_t s = int64_t(a) + b;
    if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(s);
}

uint8_t toByte(int64_t sum) {
    const int64_t v = sum / (int64_t(1) << kTableShift);  // truncates towards zero
    return static_cast<uint8_t>(v <= 0 ? 0 : v >= kByteMax ? kByteMax : v);
}

}  // namespace

ColorCorrectStage::ColorCorrectStage(IProcessStage* predecessor)
    : IProcessStage(predecessor), m_matrix(QX_ISP_FEATURE_CCM, "QX_ISP_FEATURE_CCM", kIdentity) {}

int ColorCorrectStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_matrix);
    adapter.Register(&m_enable);
    return 0;
}

int ColorCorrectStage::InitObserver(QxIspAccessAdapter&) {
    m_matrix.AddFeatureChangeObserver(this);
    m_enable.AddFeatureChangeObserver(this);
    return 0;
}

void ColorCorrectStage::FeatureChanged(IFeatureBase* feature) {
    if (feature != &m_matrix) return;
    for (auto& row : m_tables) {
        for (auto& t : row) t.clear();
    }
}

int ColorCorrectStage::UpdateLUT() {
    if (!m_tables[0][0].empty()) return 0;
    for (int k = 0; k < kRows; ++k) {
        const float* m = &m_matrix.value()[k * kCoefficients];
        for (int j = 0; j < 3; ++j) {
            std::vector<int32_t>& t = m_tables[k][j];
            t.resize(kValueEntries);
            for (int v = 0; v < kValueEntries; ++v) {
                const float fv = static_cast<float>(v);
                t[v] = saturatingSum(saturatingTrunc(m[j] * fv * kTableScale),
                                     saturatingTrunc(m[j + 3] * fv * fv * kTableScale));
            }
            std::vector<int32_t>& cross = m_tables[k][3 + j];
            cross.resize(kCrossEntries);
            for (int u = 0; u < kCrossEntries; ++u) {
                cross[u] = saturatingTrunc(m[6 + j] * static_cast<float>(u) * kTableScale);
            }
        }
    }
    return 0;
}

int ColorCorrectStage::Process(const ISP_IMAGE_DATA*& out) {
    if (m_predecessor == nullptr) return -1;
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor->Process(in);
    if (status != 0) return status;
    if (m_enable.value() == 0) {
        out = in;
        return 0;
    }
    UpdateLUT();
    if ((in->pixelFormat & kPixelFormatByteBit) == 0) {
        QXISP_ERROR(m_logger, "CCM invalid image format input");
        return -1;
    }

    const int64_t pixels = int64_t(in->width > 0 ? in->width : 0) * (in->height > 0 ? in->height : 0);
    uint8_t* p = in->buffer;
    for (int64_t i = 0; i < pixels; ++i, p += 3) {
        const int c0 = p[2];
        const int c1 = p[1];
        const int c2 = p[0];
        const int p01 = (c0 * c1) >> kCrossShift;
        const int p02 = (c0 * c2) >> kCrossShift;
        const int p12 = (c1 * c2) >> kCrossShift;
        uint8_t result[kRows];
        for (int k = 0; k < kRows; ++k) {
            const std::vector<int32_t>* t = m_tables[k];
            const int64_t s = int64_t(t[0][c0]) + t[1][c1] + t[2][c2] + t[3][p01] + t[4][p02] + t[5][p12];
            result[k] = toByte(s);
        }
        p[2] = result[0];
        p[1] = result[1];
        p[0] = result[2];
    }
    out = in;
    return 0;
}

}  // namespace qxisp
