#include "color_isp/QxIspDemosaicStage.h"

#include <algorithm>

namespace qxisp {

namespace {

// The output buffer holds four bytes per pixel; the decoder fills the first
// three bytes' worth, rows packed.
constexpr int64_t kOutputBytesPerPixel = 4;
// 16-bit input on the 12-bit scale back to 8 bits.

// libdc1394's filter for a Bayer pattern code, red and blue exchanged so
// that the decoded pixels read blue, green, red; false for an unknown code.
// Values per block of the conversion loop, which the compiler vectorises.
constexpr int kBlockValues = 32;

inline uint8_t toByte(uint32_t wide) {
    const uint32_t v = wide >> kWideToByteShift;
    return static_cast<uint8_t>(v < kWideToByteMax ? v : kWideToByteMax);
}

// 16-bit values on the 12-bit scale to bytes: value / 16, at most 255.
void toBytes(const uint16_t* __restrict wide, uint8_t* __restrict bytes, int64_t count) {
    int64_t i = 0;
    for (; i + kBlockValues <= count; i += kBlockValues) {
        for (int j = 0; j < kBlockValues; ++j) bytes[i + j] = toByte(wide[i + j]);
    }
    for (; i < count; ++i) bytes[i] = toByte(wide[i]);
}

bool mirroredFilter(int pattern, dc1394color_filter_t& filter) {
    switch (pattern) {
    case kBayerGBRG:
        filter = DC1394_COLOR_FILTER_GRBG;
        return true;
    case kBayerBGGR:
        filter = DC1394_COLOR_FILTER_RGGB;
        return true;
    case kBayerRGGB:
        filter = DC1394_COLOR_FILTER_BGGR;
        return true;
    case kBayerGRBG:
        filter = DC1394_COLOR_FILTER_GBRG;
        return true;
    default:
        return false;
    }
}

bool decoderMethod(int method, dc1394bayer_method_t& decoded) {
    switch (method) {
    case kDemosaicSimple:
        decoded = DC1394_BAYER_METHOD_SIMPLE;
        return true;
    case kDemosaicBilinear:
        decoded = DC1394_BAYER_METHOD_BILINEAR;
        return true;
    case kDemosaicHqLinear:
        decoded = DC1394_BAYER_METHOD_HQLINEAR;
        return true;
    case kDemosaicEdgeSense:
        decoded = DC1394_BAYER_METHOD_EDGESENSE;
        return true;
    default:
        decoded = DC1394_BAYER_METHOD_BILINEAR;
        return false;
    }
}

}  // namespace

DemosaicStage::DemosaicStage(IProcessStage* predecessor) : DemosaicStage(predecessor, dc1394_bayer_decoding_8bit) {}

DemosaicStage::DemosaicStage(IProcessStage* predecessor, BayerDecoder decoder)
    : IProcessStage(predecessor), m_decoder(decoder) {}

int DemosaicStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_pattern);
    adapter.Register(&m_method);
    return 0;
}

bool DemosaicStage::DecoderFilter(int32_t sourceFormat, dc1394color_filter_t& filter) const {
    return mirroredFilter(resolveBayerPattern(m_pattern.value(), sourceFormat), filter);
}

dc1394bayer_method_t DemosaicStage::DecoderMethod(bool& knownMethod) const {
    dc1394bayer_method_t method;
    knownMethod = decoderMethod(m_method.value(), method);
    return method;
}

int DemosaicStage::ClearImageBuffer() {
    m_output.buffer = nullptr;
    return 0;
}

int DemosaicStage::Process(const ISP_IMAGE_DATA*& out) {
    if (m_output.buffer != nullptr) {
        out = &m_output;
        return 0;
    }
    if (m_predecessor == nullptr) return -1;
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor->Process(in);
    if (status != 0) return status;

    // libdc1394 reads and writes past its buffers at odd sizes and at the
    // smallest even ones (which methods depends on the size).
    const int64_t width = in->width;
    const int64_t height = in->height;
    const bool byteInput = (in->pixelFormat & kPixelFormatByteBit) != 0;
    const int64_t pixels = width * height;
    if (width < kDemosaicMinSide || height < kDemosaicMinSide || width % 2 != 0 || height % 2 != 0 ||
        in->buffer == nullptr || in->size < pixels * (byteInput ? 1 : 2)) {
        QXISP_ERROR(m_logger, "DM invalid image size");
        return -1;
    }

    dc1394color_filter_t filter;
    if (!DecoderFilter(in->source_format, filter)) {
        QXISP_ERROR(m_logger, "DM not supported bayer pattern");
        return -1;
    }
    bool knownMethod = true;
    const dc1394bayer_method_t method = DecoderMethod(knownMethod);
    if (!knownMethod) QXISP_WARN(m_logger, "DM not supported demosaic method. using bilinear instead.");

    const uint8_t* source = in->buffer;
    if (!byteInput) {
        m_work.resize(static_cast<size_t>(pixels));
        toBytes(reinterpret_cast<const uint16_t*>(in->buffer), m_work.data(), pixels);
        source = m_work.data();
    }

    m_buffer.resize(static_cast<size_t>(pixels * kOutputBytesPerPixel));
    const dc1394error_t decoded =
        m_decoder(source, m_buffer.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), filter, method);
    if (decoded != DC1394_SUCCESS) {
        QXISP_ERROR(m_logger, "DM decode failed %d", static_cast<int>(decoded));
        return -1;
    }
    m_output = *in;
    m_output.buffer = m_buffer.data();
    m_output.size = static_cast<int32_t>(pixels * kOutputBytesPerPixel);
    m_output.pixelFormat = kPixelFormatBgr8;
    out = &m_output;
    return 0;
}

}  // namespace qxisp
