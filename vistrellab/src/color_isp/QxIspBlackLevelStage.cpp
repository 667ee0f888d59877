/*
 * Turns raw bytes into 16-bit values by table lookup. Process pulls the predecessor's image, has
 * UpdateLUT fill the tables if they are empty, and picks each output value by column, row parity
 * and input byte. Two things are cached: the tables, and the output image, whose null buffer
 * pointer means it must be computed. A change of an observed feature drops both, while
 * ClearImageBuffer drops just the image, so it has to be called before a new frame can come
 * through.
 */
#include "color_isp/QxIspBlackLevelStage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace qxisp {

namespace {

// 8-bit formats (mono and raw Bayer) carry this bit; the stage reads them
// one byte per pixel.
constexpr int32_t kPixelFormat8BitBit = 0x10000000;
// The stage's 16-bit output format.
constexpr int32_t kPixelFormat16Bit = 0x20000000;
// Output values are corrected 8-bit values times 16, at most 255 x 16.
constexpr float kTwelveBitScale = 16.0f;
constexpr float kMaxOutput = 4080.0f;
// Column blobs hold two floats per full-resolution column.
constexpr int64_t kColumnBytes = 2 * sizeof(float);

// Element i of a column blob, or fallback when the blob does not hold
// exactly one pair per column of the full-resolution width.
class ColumnData {
public:
    // A blob of another size is ignored as a whole, so the index never runs past its end: for 1280
    // columns it must hold 10240 bytes.
    ColumnData(const std::vector<uint8_t>& blob, int64_t width, float fallback)
        : m_blob(static_cast<int64_t>(blob.size()) == width * kColumnBytes ? blob.data() : nullptr),
          m_fallback(fallback) {}

    float operator[](int64_t i) const {
        if (m_blob == nullptr) return m_fallback;
        float v;
        // Copied bytewise because the blob's bytes need not be aligned for a float.
        std::memcpy(&v, m_blob + i * int64_t(sizeof(float)), sizeof v);
        return v;
    }

private:
    const uint8_t* m_blob;
    float m_fallback;
};

// (e > 4080: 4080; 0 < e <= 4080: e truncated; otherwise, NaN included: 0.)
uint16_t toTableEntry(float e) {
    if (e > kMaxOutput) return static_cast<uint16_t>(kMaxOutput);
    if (e > 0.0f) return static_cast<uint16_t>(e);
    return 0;
}

}  // namespace

BlackLevelStage::BlackLevelStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

void BlackLevelStage::FeatureChanged(IFeatureBase*) {
    ClearImageBuffer();
    m_tables.clear();
}

// Keeps m_buffer's memory for the next image; the null pointer alone marks the result as stale.
int BlackLevelStage::ClearImageBuffer() {
    m_output.buffer = nullptr;
    return 0;
}

int BlackLevelStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_gain);
    adapter.Register(&m_blackLevel);
    adapter.Register(&m_columnOffsets);
    adapter.Register(&m_columnGains);
    m_adapter = &adapter;
    return 0;
}

int BlackLevelStage::InitObserver(QxIspAccessAdapter& adapter) {
    IFeatureBase* imageSize = adapter.GetFeature(QX_ISP_FEATURE_IMAGE_SIZE);
    // The image size feature must already be registered with the adapter.
    if (imageSize == nullptr) return -1;
    imageSize->AddFeatureChangeObserver(this);
    m_blackLevel.AddFeatureChangeObserver(this);
    m_gain.AddFeatureChangeObserver(this);
    return 0;
}

// Failures return before the tables are resized, so they stay empty and the next call tries again.
int BlackLevelStage::UpdateLUT(bool report) {
    if (!m_tables.empty()) return 0;
    if (m_adapter == nullptr) return QX_ERR_ERROR;

    int size[2] = {0, 0};
    int status = m_adapter->GetFeature(QX_ISP_FEATURE_IMAGE_SIZE, reinterpret_cast<unsigned char*>(size), sizeof size);
    if (status != 0) return status;
    int scale = 1;
    status = m_adapter->GetFeature(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, reinterpret_cast<unsigned char*>(&scale),
                                   sizeof scale);
    if (status != 0) return status;
    if (scale < 1) scale = 1;

    const int64_t fullWidth = size[0];
    const int64_t columns = fullWidth / scale;
    if (columns < 1) {
        if (report) QXISP_ERROR(m_logger, "image width error");
        return QX_ERR_ERROR;
    }

    const ColumnData gains(m_columnGains.blob(), fullWidth, 1.0f);
    const ColumnData offsets(m_columnOffsets.blob(), fullWidth, 0.0f);
    const float level = static_cast<float>(m_blackLevel.value());
    const float globalGain = m_gain.value();

    m_tables.resize(static_cast<size_t>(columns));
    for (int64_t i = 0; i < columns; ++i) {
        // Takes the column data of the first full-resolution column behind each input column: at
        // scale 2, column 3 reads elements 12 (even rows) and 13 (odd rows).
        const int64_t c = i * scale;
        for (int row = 0; row < 2; ++row) {
            const float g = gains[2 * c + row];
            const float o = offsets[2 * c + row];
            auto& table = m_tables[static_cast<size_t>(i)][static_cast<size_t>(row)];
            for (int v = 0; v < 256; ++v) {
                // One float operation per step, in this order, since another order can round
                // differently and change the truncated entry. With gains of 1, level 10 and offset
                // 0.5, byte 100 gives 89.5 x 16 = 1432, while byte 5 falls below zero and gives 0.
                const float x = static_cast<float>(v) * globalGain;
                float e = g * x;
                e = e - level;
                e = e - o;
                e = e * kTwelveBitScale;
                table[static_cast<size_t>(v)] = toTableEntry(e);
            }
        }
    }
    m_columnsAlike =
        std::all_of(m_tables.begin(), m_tables.end(), [&](const ColumnTables& t) { return t == m_tables[0]; });
    return 0;
}

int BlackLevelStage::Process(const ISP_IMAGE_DATA*& out) {
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor != nullptr ? m_predecessor->Process(in) : -1;
    if (status != 0) {
        QXISP_ERROR(m_logger, "black level calc failed ");
        return status;
    }
    if ((in->pixelFormat & kPixelFormat8BitBit) == 0) {
        QXISP_ERROR(m_logger, "black level invalid pixel format");
        return -1;
    }
    // The status is not needed here: after a failure the tables are empty and fail the width check
    // below.
    UpdateLUT();
    if (m_output.buffer != nullptr) {
        out = &m_output;
        return 0;
    }

    const int64_t width = in->width;
    const int64_t height = in->height;
    const int64_t pixels = width * height;
    if (pixels <= 0) {
        QXISP_ERROR(m_logger, "black level invalid pixel format");
        return -1;
    }
    // Two negative sides pass the test above, as -4 x -2 gives 8 pixels.
    if (width < 1) {
        QXISP_ERROR(m_logger, "black level invalid pixel format");
        return QX_ERR_ERROR;
    }
    if (static_cast<int64_t>(m_tables.size()) != width) {
        QXISP_ERROR(m_logger, "invalid size, expect size:%d", static_cast<int>(m_tables.size()));
        return -1;
    }
    // Only what the record holds is read, and the output size must fit its
    // field.
    if (in->buffer == nullptr || pixels > in->size || pixels * 2 > INT32_MAX) {
        QXISP_ERROR(m_logger, "black level invalid buffer size");
        return -1;
    }

    m_buffer.resize(static_cast<size_t>(pixels));
    // Takes over the remaining fields of the input record, width and height among them, before the
    // ones that differ are set.
    m_output = *in;
    m_output.buffer = reinterpret_cast<uint8_t*>(m_buffer.data());
    m_output.size = static_cast<int32_t>(pixels * 2);
    m_output.pixelFormat = kPixelFormat16Bit;

    const uint8_t* src = in->buffer;
    uint16_t* dst = m_buffer.data();
    for (int64_t r = 0; r < height; ++r) {
        const size_t parity = static_cast<size_t>(r & 1);
        for (int64_t c = 0; c < width; ++c) {
            *dst++ = m_tables[static_cast<size_t>(c)][parity][*src++];
        }
    }
    out = &m_output;
    return 0;
}

}  // namespace qxisp
