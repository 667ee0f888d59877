/*
 * Owns the chain of stages and runs images through it. InitPipeline creates the stages, registers
 * their features and builds a band pipeline over most of them; without it ProcessImage has no
 * stages and returns an error. ProcessImage fills the source record and offers the image to the
 * band pipeline first. If that declines, it asks the last stage for a result, and the request
 * travels back from predecessor to predecessor until the source hands out its record. The source's
 * buffer pointer is set only while an image is being processed.
 */
#include "color_isp/QxIspContext.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "color_isp/QxIspAutoExposureStage.h"
#include "color_isp/QxIspBlackLevelStage.h"
#include "color_isp/QxIspBrightContrastStage.h"
#include "color_isp/QxIspColorCorrectStage.h"
#include "color_isp/QxIspConfigLoader.h"
#include "color_isp/QxIspDefectPixelStage.h"
#include "color_isp/QxIspDemosaicStage.h"
#include "color_isp/QxIspGammaStage.h"
#include "color_isp/QxIspShadingStage.h"
#include "color_isp/QxIspStageWhiteBalance.h"

namespace qxisp {

namespace {

constexpr int kCamModelDefault[3] = {0, 0, 1};
constexpr int kImageSizeDefault[2] = {kDefaultImageWidth, kDefaultImageHeight};
constexpr int kChannels = 3;

// The caller's record takes every field of the final record but its size
// and buffer; its pixels are BGR bytes.
void copyRecordFields(const ISP_IMAGE_DATA& result, QX_IMAGE_DATA& output) {
    output.timestamp = result.timestamp;
    output.imageIndex = result.imageIndex;
    output.status = result.status;
    output.componentID = result.componentID;
    output.width = result.width;
    output.height = result.height;
    output.pixelFormat = QX_PIXEL_FORMAT_BGR;
    std::memcpy(output.reserved, result.reserved, sizeof output.reserved);
}

}  // namespace

// ---- source, dummy and pixel-size stages ----

int ProcessSourceStage::Process(const ISP_IMAGE_DATA*& out) {
    // A null buffer means that no image is being processed; ProcessImage sets it for one call.
    if (m_image.buffer == nullptr) return -1;
    out = &m_image;
    return 0;
}

int ProcessSourceStage::ClearImageBuffer() {
    m_image.buffer = nullptr;
    return 0;
}

int DummyStage::Process(const ISP_IMAGE_DATA*& out) {
    return m_predecessor != nullptr ? m_predecessor->Process(out) : -1;
}

int PixelSizeConvertStage::Process(const ISP_IMAGE_DATA*& out) {
    // A non-null buffer marks the result as belonging to the current image, so a repeated request
    // returns it without converting again.
    if (m_output.buffer != nullptr) {
        out = &m_output;
        return 0;
    }
    if (m_predecessor == nullptr) return -1;
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor->Process(in);
    if (status != 0) return status;

    // Three bytes per pixel in, three 16-bit values out.
    const int64_t values = int64_t(in->width) * in->height * kChannels;
    // The size field is an int32, which limits the output. An image of 1920 x 1080 has 6220800
    // values and needs 12441600 bytes.
    const int64_t outBytes = values * int64_t(sizeof(uint16_t));
    if (in->width <= 0 || in->height <= 0 || in->buffer == nullptr || in->size < values ||
        outBytes > std::numeric_limits<int32_t>::max()) {
        QXISP_ERROR(m_logger, "PS invalid input size");
        return -1;
    }
    // The output record points into this vector, so its pixels hold only until the next
    // conversion.
    m_buffer.resize(size_t(values));
    const uint8_t* src = in->buffer;
    uint16_t* dst = m_buffer.data();
    // Doubling takes 0 to 255 to 0 to 510; the halving at the end of ProcessImage is the
    // counterpart, as 255 becomes 510 and then 255 again.
    for (int64_t i = 0; i < values; ++i) dst[i] = uint16_t(src[i] * 2);

    // Copies the whole record for its timestamp, index and dimensions, then replaces the three
    // fields that the conversion changes.
    m_output = *in;
    m_output.buffer = reinterpret_cast<uint8_t*>(m_buffer.data());
    m_output.size = int32_t(outBytes);
    m_output.pixelFormat = kPixelFormatRgb16;
    out = &m_output;
    return 0;
}

int PixelSizeConvertStage::ClearImageBuffer() {
    // Only the mark is reset; m_buffer keeps its memory for the next image.
    m_output.buffer = nullptr;
    return 0;
}

// ---- context ----

SoftISPContext::SoftISPContext()
    : m_camModel(QX_ISP_FEATURE_CAM_MODEL, "QX_ISP_FEATURE_CAM_MODEL", kCamModelDefault),
      m_imageSize(QX_ISP_FEATURE_IMAGE_SIZE, "QX_ISP_FEATURE_IMAGE_SIZE", kImageSizeDefault),
      m_resampleScale(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, "QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE",
                      kDefaultResampleScale),
      m_deviceHandle(QX_ISP_FEATURE_CAM_DEV_HANDLE, "QX_ISP_FEATURE_CAM_DEV_HANDLE", nullptr),
      m_deviceComponent(QX_ISP_FEATURE_CAM_DEV_COMPONENT, "QX_ISP_FEATURE_CAM_DEV_COMPONENT", kDefaultDeviceComponent) {
    // The context is itself the map that features register with; the stages add theirs in
    // InitPipeline.
    Register(&m_camModel);
    Register(&m_imageSize);
    Register(&m_resampleScale);
    Register(&m_deviceHandle);
    Register(&m_deviceComponent);
    Register(&m_logger.feature());
}

SoftISPContext::~SoftISPContext() {
    // The stages go first, in chain order; the features they observe and
    // the map after them.
    for (auto& stage : m_stages) stage.reset();
}

int SoftISPContext::InitPipeline() {
    // The stages also remain after a failed attempt, so a context can go through this only once.
    if (!m_stages.empty()) return -1;
    IProcessStage* previous = &m_source;
    // Moves the stage into m_stages, which owns it, and returns a plain pointer of its concrete
    // type for the band pipeline. It also updates previous, so each stage created below gets the
    // one before it as predecessor, and the order of the calls is the order of processing.
    auto append = [&](auto stage) {
        auto* added = stage.get();
        previous = added;
        m_stages.push_back(std::move(stage));
        return added;
    };
    BandPipeline::Stages bands;
    append(std::make_unique<DummyStage>(previous));
    bands.level = append(std::make_unique<BlackLevelStage>(previous));
    bands.defects = append(std::make_unique<DefectPixelCorrectStage>(previous));
    bands.exposure = append(std::make_unique<AutoExposureStage>(previous));
    bands.shading = append(std::make_unique<ShadingCorrectStage>(previous));
    bands.balance = append(std::make_unique<WhiteBalanceStage>(previous));
    bands.demosaic = append(std::make_unique<DemosaicStage>(previous));
    bands.colour = append(std::make_unique<ColorCorrectStage>(previous));
    append(std::make_unique<PixelSizeConvertStage>(previous));
    bands.tone = append(std::make_unique<BrightContrastStage>(previous));
    bands.gamma = append(std::make_unique<GammaStage>(previous));
    int status = 0;
    // All features are registered before the first observer is attached, so that a stage can
    // observe a feature of a stage further down the chain.
    for (size_t i = 0; status == 0 && i < m_stages.size(); ++i) status = m_stages[i]->RegisterFeature(*this);
    for (size_t i = 0; status == 0 && i < m_stages.size(); ++i) status = m_stages[i]->InitObserver(*this);
    if (status != 0) {
        QXISP_ERROR(&m_logger, "Init pipeline failed");
        return -1;
    }
    m_bands = std::make_unique<BandPipeline>(bands, &m_logger);
    // Hands over the settings that were made before the pipeline existed.
    m_bands->setBandRows(m_bandRows);
    m_bands->setThreads(m_bandThreads);
    return 0;
}

// The value is also kept in the member, so that a call before InitPipeline takes effect later.
// Values below 1, such as 0 or -3, become 1.
void SoftISPContext::setBandThreads(int threads) {
    m_bandThreads = threads < 1 ? 1 : threads;
    if (m_bands) m_bands->setThreads(m_bandThreads);
}

// Kept for InitPipeline like the thread count, but passed on as given, without a lower limit.
void SoftISPContext::setBandRows(int rows) {
    m_bandRows = rows;
    if (m_bands) m_bands->setBandRows(rows);
}

int SoftISPContext::ProcessImage(const QX_IMAGE_DATA& input, QX_IMAGE_DATA& output) {
    ISP_IMAGE_DATA& source = m_source.record();
    source.timestamp = input.timestamp;
    source.imageIndex = input.imageIndex;
    source.status = input.status;
    source.componentID = input.componentID;
    source.size = input.size;
    // Only the pointer is taken, so the caller's pixels must stay valid until the call returns.
    source.buffer = input.buffer;
    source.width = input.width;
    source.height = input.height;
    source.pixelFormat = input.pixelFormat;
    std::memcpy(source.reserved, input.reserved, sizeof source.reserved);
    // Keeps the input format for stages behind one that replaces pixelFormat, as
    // PixelSizeConvertStage does in its copy of the record.
    source.source_format = input.pixelFormat;

    // Drops the results of the previous image; otherwise PixelSizeConvertStage would return its
    // old output for the new one.
    for (auto& stage : m_stages) stage->ClearImageBuffer();
    const BandPipeline::Result banded =
        m_bands ? m_bands->Run(source, output.buffer, output.size) : BandPipeline::Result::Declined;
    // Only a declined image goes on to the stage chain; a failed one ends the call with an error.
    // After success the record fields come from the source, as no stage record exists.
    if (banded != BandPipeline::Result::Declined) {
        m_source.ClearImageBuffer();
        if (banded == BandPipeline::Result::Failed) return QX_ERR_ERROR;
        copyRecordFields(source, output);
        return 0;
    }
    const ISP_IMAGE_DATA* result = nullptr;
    const int status = m_stages.empty() ? -1 : m_stages.back()->Process(result);
    // No stage may reach the caller's image after this call.
    m_source.ClearImageBuffer();
    if (status != 0 || result == nullptr || result->buffer == nullptr) return QX_ERR_ERROR;
    copyRecordFields(*result, output);

    // The final image holds 16-bit values of 0 to 511: halved into bytes.
    const int32_t n = std::min(std::max(output.size, 0), std::max(result->size, 0) / 2);
    const auto* values = reinterpret_cast<const uint16_t*>(result->buffer);
    for (int32_t i = 0; i < n; ++i) output.buffer[i] = uint8_t(values[i] >> 1);
    return 0;
}

int SoftISPContext::DeviceUpdate() {
    bool failed = false;
    // The call stands to the left of the ||, so every stage is updated even after one has failed.
    for (auto& stage : m_stages) failed = (stage->DeviceUpdate() != 0) || failed;
    return failed ? QX_ERR_ERROR : 0;
}

int SoftISPContext::LoadConfig(const unsigned char* data, int size) {
    // The context serves as the loader's feature map. The stages' features are in it only after
    // InitPipeline.
    ConfigLoader loader(*this, data, size);
    return loader.Load();
}

}  // namespace qxisp
