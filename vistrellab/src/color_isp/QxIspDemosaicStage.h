// Demosaicing: the Bayer image becomes an 8-bit three-channel image, blue,
// green and red per pixel (0x31000000), through libdc1394's 8-bit Bayer
// decoding. libdc1394 writes red first, so it is given the filter with red
// and blue exchanged; its output then holds blue first.
#pragma once

#include <dc1394/conversions.h>

#include <cstdint>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace qxisp {

// The output format of the stage: 8-bit BGR.
constexpr int32_t kPixelFormatBgr8 = 0x31000000;
// Bit of the 8-bit formats (mono, Bayer, BGR): one byte per value.
constexpr int32_t kPixelFormatByteBit = 0x10000000;

// 16-bit input on the 12-bit scale becomes bytes: value >> 4, at most 255.
constexpr int kWideToByteShift = 4;
constexpr uint32_t kWideToByteMax = 255;

// Demosaic methods (QX_ISP_FEATURE_DEMOSAIC_METHOD).
enum DemosaicMethod : int {
    kDemosaicSimple = 0,
    kDemosaicBilinear = 1,
    kDemosaicHqLinear = 2,
    kDemosaicEdgeSense = 3,
};

// The smallest width and height libdc1394 decodes without leaving its
// buffers with every method (both must be even as well).
constexpr int kDemosaicMinSide = 6;

// The decoding call, replaceable by a test.
using BayerDecoder = dc1394error_t (*)(const uint8_t* bayer, uint8_t* rgb, uint32_t width, uint32_t height,
                                       dc1394color_filter_t tile, dc1394bayer_method_t method);

class DemosaicStage : public IProcessStage {
public:
    explicit DemosaicStage(IProcessStage* predecessor);
    DemosaicStage(IProcessStage* predecessor, BayerDecoder decoder);

    int Process(const ISP_IMAGE_DATA*& out) override;
    int ClearImageBuffer() override;
    int RegisterFeature(QxIspAccessAdapter& adapter) override;

    // The decoder's filter for the pattern feature (false for a pattern it
    // does not know) and its method (knownMethod false when the method
    // feature is unknown and bilinear stands in).
    bool DecoderFilter(int32_t sourceFormat, dc1394color_filter_t& filter) const;
    dc1394bayer_method_t DecoderMethod(bool& knownMethod) const;
    BayerDecoder decoder() const { return m_decoder; }

private:
    BayerDecoder m_decoder;
    ValueFeature<int> m_pattern{QX_ISP_FEATURE_BAYER_PATTERN, "QX_ISP_FEATURE_BAYER_PATTERN", kBayerGBRG};
    ValueFeature<int> m_method{QX_ISP_FEATURE_DEMOSAIC_METHOD, "QX_ISP_FEATURE_DEMOSAIC_METHOD", kDemosaicBilinear};
    std::vector<uint8_t> m_work;
    std::vector<uint8_t> m_buffer;
    ISP_IMAGE_DATA m_output;
};

}  // namespace qxisp
