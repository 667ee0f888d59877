/*
 * Maps 16-bit three-channel values through a power curve held in a lookup table. Process pulls the
 * predecessor, checks the format, rebuilds the table and writes the mapped values to a buffer of
 * its own, which it returns again until ClearImageBuffer drops it. TableForImage gives the same
 * table to a caller that does the mapping itself.
 */
#include "color_isp/QxIspGammaStage.h"

#include <algorithm>
#include <cmath>

namespace qxisp {

namespace {
// The table covers the 16-bit values 0 to 511 (twice the 8-bit scale).
constexpr int kTableSize = 512;
constexpr uint16_t kTableMax = kTableSize - 1;
// Input and output share the scale 512, so a power of 1 would map each index to itself.
constexpr double kInputStep = 1.0 / kTableSize;
constexpr double kOutputScale = kTableSize;
}  // namespace

GammaStage::GammaStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

int GammaStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    m_adapter = &adapter;
    adapter.Register(&m_gamma);
    return 0;
}

int GammaStage::ClearImageBuffer() {
    m_output.buffer = nullptr;
    return 0;
}

void GammaStage::buildTable(float gamma) {
    // A negative gamma counts as 0 (every entry saturates); not a number
    // gives NaN products, which count as 0.
    const double power = gamma < 0.0f ? 0.0 : static_cast<double>(gamma);
    m_table.resize(kTableSize);
    for (int i = 0; i < kTableSize; ++i) {
        // With gamma 0.5, entry 128 is 512 x sqrt(0.25) = 256. The result can reach 512, as it
        // does at power 0, hence the cap at 511 below.
        const float v = static_cast<float>(kOutputScale * std::pow(i * kInputStep, power));
        m_table[i] = v >= kTableMax ? kTableMax : v > 0.0f ? static_cast<uint16_t>(v) : 0;
    }
}

// The pointer refers to m_table, whose contents the next build overwrites.
const uint16_t* GammaStage::TableForImage() {
    const float gamma = m_gamma.value();
    if (gamma == 1.0f) return nullptr;
    buildTable(gamma);
    return m_table.data();
}

int GammaStage::Process(const ISP_IMAGE_DATA*& out) {
    if (m_output.buffer != nullptr) {
        out = &m_output;
        return 0;
    }
    const ISP_IMAGE_DATA* in = nullptr;
    if (m_predecessor == nullptr || m_predecessor->Process(in) != 0) return -1;
    if ((in->pixelFormat & kPixelFormatColourBit) == 0) {
        QXISP_ERROR(m_logger, "GAMMA invalid input pixel format");
        return -1;
    }
    if ((in->pixelFormat & kPixelFormatWideBit) == 0) {
        QXISP_ERROR(m_logger, "GAMMA invalid input pixel size");
        return -1;
    }
    const float gamma = m_gamma.value();
    if (gamma == 1.0f) {
        out = in;
        return 0;
    }
    buildTable(gamma);

    // Negative sides count as 0, as they would otherwise turn into huge unsigned sizes.
    const size_t count = static_cast<size_t>(std::max(in->width, 0)) * static_cast<size_t>(std::max(in->height, 0)) * 3;
    m_buffer.resize(count);
    const uint16_t* src = reinterpret_cast<const uint16_t*>(in->buffer);
    const uint16_t* table = m_table.data();
    uint16_t* dst = m_buffer.data();
    // Inputs above 511 take the last entry, which keeps the index inside the table.
    for (size_t k = 0; k < count; ++k) dst[k] = table[std::min(src[k], kTableMax)];

    m_output = *in;
    m_output.buffer = reinterpret_cast<uint8_t*>(m_buffer.data());
    m_output.size = static_cast<int32_t>(count * sizeof(uint16_t));
    out = &m_output;
    return 0;
}

}  // namespace qxisp
