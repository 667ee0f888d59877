// The colour ISP object behind QX_ISP_HANDLE: the feature map with the
// context's own features, the source stage that offers the caller's raw
// image, and the fixed chain of eleven stages pulled from its end for every
// image.
//
//   source -> dummy -> black level -> defect pixels -> auto exposure ->
//   shading -> white balance -> demosaic -> colour correction ->
//   pixel size -> brightness/contrast -> gamma
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QXApi.h"
#include "color_isp/QxIspBandPipeline.h"
#include "color_isp/QxIspStage.h"

namespace qxisp {

// Values of the context's own features at construction.
constexpr int kDefaultImageWidth = 1280;
constexpr int kDefaultImageHeight = 960;
constexpr int kDefaultResampleScale = 1;
constexpr unsigned int kDefaultDeviceComponent = QX_COMPONENT_COLOR;

// Offers the image that entered the ISP; not part of the owned chain.
class ProcessSourceStage : public IProcessStage {
public:
    ProcessSourceStage() : IProcessStage(nullptr) {}

    // -1 while it holds no image, otherwise its record.
    int Process(const ISP_IMAGE_DATA*& out) override;
    int ClearImageBuffer() override;

    ISP_IMAGE_DATA& record() { return m_image; }

private:
    ISP_IMAGE_DATA m_image;
};

// Heads the owned chain: hands out its predecessor's output.
class DummyStage : public IProcessStage {
public:
    explicit DummyStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

    int Process(const ISP_IMAGE_DATA*& out) override;
};

// Widens the 8-bit three-channel image of colour correction into 16-bit
// values, each byte doubled (0 to 510).
class PixelSizeConvertStage : public IProcessStage {
public:
    explicit PixelSizeConvertStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

    int Process(const ISP_IMAGE_DATA*& out) override;
    int ClearImageBuffer() override;

private:
    ISP_IMAGE_DATA m_output;  // buffer null: no output for the current image
    std::vector<uint16_t> m_buffer;
};

class SoftISPContext : public QxIspAccessAdapter {
public:
    SoftISPContext();
    ~SoftISPContext() override;
    SoftISPContext(const SoftISPContext&) = delete;
    SoftISPContext& operator=(const SoftISPContext&) = delete;

    // Builds the chain, registers every stage's features, then lets every
    // stage subscribe; 0, or -1 (logged) when a stage refuses. Called once.
    int InitPipeline();
    // Runs one raw image through the chain into the caller's record: the
    // record's fields but its size and buffer, at most its size in bytes of
    // BGR pixels. 0, or -1001 when a stage fails.
    int ProcessImage(const QX_IMAGE_DATA& input, QX_IMAGE_DATA& output);
    // Lets every stage write its device settings; -1001 when any failed.
    int DeviceUpdate();
    // Loads a calibration blob into the features; the loader's status.
    int LoadConfig(const unsigned char* data, int size);

    // Rows per band of the fused pass (kDefaultBandRows); 0 pulls the
    // stages one by one over whole images. Both give the same output.
    void setBandRows(int rows);
    // Threads that share an image's bands (1: the calling thread alone).
    void setBandThreads(int threads);
    // The banded pass (null before InitPipeline).
    BandPipeline* bandPipeline() { return m_bands.get(); }

private:
    ValueFeature<int[3]> m_camModel;
    ValueFeature<int[2]> m_imageSize;
    ValueFeature<int> m_resampleScale;
    ValueFeature<void*> m_deviceHandle;
    ValueFeature<unsigned int> m_deviceComponent;
    ProcessSourceStage m_source;
    std::vector<std::unique_ptr<IProcessStage>> m_stages;
    std::unique_ptr<BandPipeline> m_bands;
    int m_bandRows = kDefaultBandRows;
    int m_bandThreads = 1;
};

}  // namespace qxisp
