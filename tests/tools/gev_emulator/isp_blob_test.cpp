// The ISP block the emulator serves is a calibration blob the SDK's loader
// accepts in full: every entry reaches its feature.
#include <gtest/gtest.h>

#include "GevEmulatorDescriptor.h"
#include "QXApi.h"
#include "color_isp/QxIspBlackLevelStage.h"
#include "color_isp/QxIspConfigLoader.h"
#include "color_isp/QxIspDefectPixelStage.h"
#include "color_isp/QxIspShadingStage.h"
#include "device_core.h"
#include "gvcp_client.h"

using namespace gevtest;

namespace {

class LoadedFeatures : public qxisp::QxIspAccessAdapter {
public:
    LoadedFeatures() {
        blackLevel_.RegisterFeature(*this);
        defects_.RegisterFeature(*this);
        shading_.RegisterFeature(*this);
    }
    Bytes read(QX_ISP_FEATURE_ID id) {
        int n = 0;
        EXPECT_EQ(0, GetFeatureSize(id, &n));
        Bytes b(static_cast<size_t>(n));
        if (n > 0) {
            EXPECT_EQ(0, GetFeature(id, b.data(), n));
        }
        return b;
    }

private:
    qxisp::BlackLevelStage blackLevel_{nullptr};
    qxisp::DefectPixelCorrectStage defects_{nullptr};
    qxisp::ShadingCorrectStage shading_{nullptr};
};

TEST(EmulatorIspBlock, HoldsABlobTheLoaderTakesWhole) {
    gevemu::DeviceOptions options;
    options.descriptorText = vxtest::gevEmulatorDescriptor();
    gevemu::DeviceCore core(options);

    constexpr uint32_t kIspBlock = 0x04001000;  // storage component 0x04000000 + 0x1000
    Bytes blob;
    for (uint32_t offset = 0; offset < 1024; offset += 512) {
        const Bytes cmd = readMem(1, kIspBlock + offset, 512);
        const auto replies = core.handle(cmd.data(), cmd.size(), gevemu::Peer{0x7F000001, 1});
        ASSERT_EQ(replies.size(), 1u);
        const Ack ack = parseAck(replies[0].data);
        ASSERT_EQ(ack.status, 0);
        blob.insert(blob.end(), ack.payload.begin() + 4, ack.payload.end());
    }
    ASSERT_EQ(std::string(blob.begin(), blob.begin() + 4), "QISP");

    LoadedFeatures features;
    qxisp::ConfigLoader loader(features, blob.data(), static_cast<int>(blob.size()));
    EXPECT_EQ(loader.Load(), 0);
    // Each feature holds its entry's values as the blob carries them.
    struct Case {
        QX_ISP_FEATURE_ID feature;
        size_t blobOffset;  // of the values in the blob
        size_t bytes;
    };
    // Header 12 bytes and five 8-byte records; then shading (8 + 36),
    // centre (8), defects (4 + 8), black-level columns (8 + 16), gains (8 + 16).
    const Case cases[] = {
        {QX_ISP_FEATURE_SHADING, 52 + 8, 36},
        {QX_ISP_FEATURE_DEFECT_PIXEL_LIST, 52 + 44 + 8 + 4, 8},
        {QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, 52 + 44 + 8 + 12 + 8, 16},
        {QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, 52 + 44 + 8 + 12 + 24 + 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        EXPECT_EQ(features.read(c.feature), Bytes(blob.begin() + c.blobOffset, blob.begin() + c.blobOffset + c.bytes));
    }
}

}  // namespace
