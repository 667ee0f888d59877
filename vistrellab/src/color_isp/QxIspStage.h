// The frame of the colour ISP's pipeline: the image record passed between
// stages, the feature map through which stages and the application reach
// the features, and the stage interface.
//
// Stages form a chain that is pulled from its end: a stage that has no
// output for the current image asks its predecessor's Process for its
// input, computes, keeps its output until the next ClearImageBuffer and
// hands it out, so each stage runs at most once per image.
#pragma once

#include <cstdint>
#include <map>

#include "QXApi.h"
#include "color_isp/QxIspFeature.h"
#include "color_isp/QxIspLog.h"

namespace qxisp {

// The 16-bit three-channel intermediate image of the ISP (never leaves it).
constexpr int32_t kPixelFormatRgb16 = 0x21000000;
// Bits of a pixel format that the stages test.
constexpr int32_t kPixelFormatColourBit = 0x01000000;
constexpr int32_t kPixelFormatWideBit = 0x20000000;

// Every field of QX_IMAGE_DATA, then the pixel format of the image that
// entered the ISP, which every stage copies unchanged.
struct ISP_IMAGE_DATA {
    uint64_t timestamp = 0;
    int32_t imageIndex = 0;
    int32_t status = 0;
    QX_COMPONENT_ID componentID = 0;
    int32_t size = 0;
    uint8_t* buffer = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelFormat = 0;
    int32_t reserved[9] = {};
    int32_t source_format = 0;
};

// Bayer pattern codes: the layout of each 2x2 cell, top row then bottom row.
enum BayerPattern : int {
    kBayerGBRG = 0,  // G B / R G
    kBayerBGGR = 1,  // B G / G R
    kBayerRGGB = 2,  // R G / G B
    kBayerGRBG = 3,  // G R / B G
    kBayerFromSource = 255,
};

// A pattern code with 255 resolved from the source pixel format.
inline int resolveBayerPattern(int code, int32_t sourceFormat) {
    if (code != kBayerFromSource) return code;
    switch (static_cast<uint32_t>(sourceFormat)) {
    case 0x11000000u:
        return kBayerGBRG;
    case 0x14000000u:
        return kBayerRGGB;
    case 0x13000000u:
        return kBayerGRBG;
    default:
        return kBayerBGGR;
    }
}

// The feature map, ordered by unsigned id. Pointers are not owned: each
// feature lives in the context or in the stage that registered it.
class QxIspAccessAdapter {
public:
    virtual ~QxIspAccessAdapter() = default;

    bool HasFeature(QX_ISP_FEATURE_ID id) const { return m_features.count(id) != 0; }
    IFeatureBase* GetFeature(QX_ISP_FEATURE_ID id) const;
    // The feature as a value feature of type T, or null when it is absent or
    // of another kind.
    template <class T>
    ValueFeature<T>* GetValueFeature(QX_ISP_FEATURE_ID id) const {
        return dynamic_cast<ValueFeature<T>*>(GetFeature(id));
    }
    BinaryFeature* GetBinaryFeature(QX_ISP_FEATURE_ID id) const { return dynamic_cast<BinaryFeature*>(GetFeature(id)); }

    // -1009 (logged) for an absent id, -1004 without the access, else the
    // feature's own result.
    int SetFeature(QX_ISP_FEATURE_ID id, const unsigned char* data, int size);
    int GetFeature(QX_ISP_FEATURE_ID id, unsigned char* data, int size);
    int GetFeatureSize(QX_ISP_FEATURE_ID id, int* size);
    // Infos in ascending id order, at most count of them; -1006 for a null
    // array or count <= 0.
    int GetFeatureInfoList(QX_ISP_FEATURE_INFO* infos, int count) const;
    // -1006 (logged "buffer size invalid") for a null count.
    int GetFeatureInfoListSize(int* count) const;

    // Inserts a feature; an id already present keeps its first feature.
    void Register(IFeatureBase* feature);

    Logger* logger() { return &m_logger; }

private:
    std::map<QX_ISP_FEATURE_ID, IFeatureBase*> m_features;

protected:
    Logger m_logger;
};

class IProcessStage : public IFeatureChangeObserver {
public:
    explicit IProcessStage(IProcessStage* predecessor = nullptr) : m_predecessor(predecessor) {}
    ~IProcessStage() override = default;
    IProcessStage(const IProcessStage&) = delete;
    IProcessStage& operator=(const IProcessStage&) = delete;

    void FeatureChanged(IFeatureBase*) override {}
    // Hands out this stage's output for the current image; 0 on success.
    virtual int Process(const ISP_IMAGE_DATA*& out) = 0;
    // Forgets the output kept for the current image.
    virtual int ClearImageBuffer() { return 0; }
    // Inserts the stage's features into the map and takes its logger.
    virtual int RegisterFeature(QxIspAccessAdapter& adapter) {
        m_logger = adapter.logger();
        return 0;
    }
    // Subscribes to features; non-zero fails the pipeline.
    virtual int InitObserver(QxIspAccessAdapter&) { return 0; }
    virtual int RefreshSetting() { return 0; }
    // Applies the stage's device settings (automatic exposure); 0 or a
    // failure.
    virtual int DeviceUpdate() { return 0; }

protected:
    Logger* m_logger = nullptr;
    IProcessStage* m_predecessor;
};

}  // namespace qxisp
