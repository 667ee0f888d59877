#include "color_isp/QxIspColorCorrectStage.h"
#include "color_isp/QxIspNumeric.h"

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
    for (auto& t : m_value) t.clear();
    for (auto& t : m_cross) t.clear();
}

int ColorCorrectStage::UpdateLUT() {
    if (tablesBuilt()) return 0;
    for (int j = 0; j < 3; ++j) {
        m_value[j].assign(kValueEntries, RowEntries{});
        m_cross[j].assign(kCrossEntries, RowEntries{});
    }
    m_hasCross = false;
    for (int k = 0; k < kRows; ++k) {
        const float* m = &m_matrix.value()[k * kCoefficients];
        for (int j = 0; j < 3; ++j) {
            for (int v = 0; v < kValueEntries; ++v) {
                const float fv = static_cast<float>(v);
                m_value[j][v].row[k] = saturatingSum(saturatingTrunc(m[j] * fv * kTableScale),
                                                     saturatingTrunc(m[j + 3] * fv * fv * kTableScale));
            }
            for (int u = 0; u < kCrossEntries; ++u) {
                const int32_t t = saturatingTrunc(m[6 + j] * static_cast<float>(u) * kTableScale);
                m_cross[j][u].row[k] = t;
                m_hasCross = m_hasCross || t != 0;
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
    const RowEntries* v0 = m_value[0].data();
    const RowEntries* v1 = m_value[1].data();
    const RowEntries* v2 = m_value[2].data();
    uint8_t* p = in->buffer;
    for (int64_t i = 0; i < pixels; ++i, p += 3) {
        const int c0 = p[2];
        const int c1 = p[1];
        const int c2 = p[0];
        const RowEntries& a = v0[c0];
        const RowEntries& b = v1[c1];
        const RowEntries& c = v2[c2];
        int64_t s[kRows];
        for (int k = 0; k < kRows; ++k) s[k] = int64_t(a.row[k]) + b.row[k] + c.row[k];
        if (m_hasCross) {
            const RowEntries& x01 = m_cross[0][(c0 * c1) >> kCrossShift];
            const RowEntries& x02 = m_cross[1][(c0 * c2) >> kCrossShift];
            const RowEntries& x12 = m_cross[2][(c1 * c2) >> kCrossShift];
            for (int k = 0; k < kRows; ++k) s[k] += int64_t(x01.row[k]) + x02.row[k] + x12.row[k];
        }
        p[2] = toByte(s[0]);
        p[1] = toByte(s[1]);
        p[0] = toByte(s[2]);
    }
    out = in;
    return 0;
}

}  // namespace qxisp
