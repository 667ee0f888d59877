// A colour ISP stage under test without the whole context: a source stage
// that offers one image, a bare feature map holding the context features the
// stages look up (image size, resample scale, Bayer pattern, log level), and
// the stage itself, registered and subscribed as the context does it.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "color_isp/QxIspStage.h"

namespace vxtest {

// Offers one image record, or a failure status, and counts its pulls.
class IspImageSource : public qxisp::IProcessStage {
public:
    IspImageSource() : IProcessStage(nullptr) {}

    int Process(const qxisp::ISP_IMAGE_DATA*& out) override {
        ++pulls;
        if (failWith != 0) return failWith;
        out = &record;
        return 0;
    }

    // A raw 8-bit image, one byte per pixel, held by the source.
    void setBytes(int width, int height, std::vector<uint8_t> bytes, int32_t format = QX_PIXEL_FORMAT_BAYER8RG) {
        m_bytes = std::move(bytes);
        setRecord(width, height, m_bytes.data(), static_cast<int32_t>(m_bytes.size()), format, format);
    }
    // A 16-bit image, one value per pixel, as the stages after black level
    // pass it on.
    void setValues(int width, int height, std::vector<uint16_t> values,
                   int32_t sourceFormat = QX_PIXEL_FORMAT_BAYER8RG) {
        m_values = std::move(values);
        setRecord(width, height, reinterpret_cast<uint8_t*>(m_values.data()),
                  static_cast<int32_t>(m_values.size() * sizeof(uint16_t)), QX_PIXEL_FORMAT_DEPTH16, sourceFormat);
    }
    // A record over memory the test owns (a guard-page buffer, say).
    void setRecord(int width, int height, uint8_t* buffer, int32_t size, int32_t format, int32_t sourceFormat) {
        record = {};
        record.width = width;
        record.height = height;
        record.buffer = buffer;
        record.size = size;
        record.pixelFormat = format;
        record.source_format = sourceFormat;
    }
    std::vector<uint16_t>& values() { return m_values; }

    qxisp::ISP_IMAGE_DATA record;
    int failWith = 0;
    int pulls = 0;

private:
    std::vector<uint8_t> m_bytes;
    std::vector<uint16_t> m_values;
};

inline constexpr int kIspDefaultImageSize[2] = {1280, 960};

// The context features the stages read, in a feature map of their own.
class IspStageMap : public qxisp::QxIspAccessAdapter {
public:
    IspStageMap() {
        Register(&imageSize);
        Register(&resampleScale);
        Register(&bayerPattern);
        Register(&m_logger.feature());
    }

    // Writes through the map, so that observers are told.
    template <class T>
    void write(QX_ISP_FEATURE_ID id, const T& value) {
        ASSERT_EQ(0, SetFeature(id, reinterpret_cast<const unsigned char*>(&value), sizeof value));
    }
    void setImageSize(int width, int height) { write(QX_ISP_FEATURE_IMAGE_SIZE, std::array<int, 2>{width, height}); }

    qxisp::ValueFeature<int[2]> imageSize{QX_ISP_FEATURE_IMAGE_SIZE, "QX_ISP_FEATURE_IMAGE_SIZE", kIspDefaultImageSize};
    qxisp::ValueFeature<int> resampleScale{QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, "QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE",
                                           1};
    qxisp::ValueFeature<int> bayerPattern{QX_ISP_FEATURE_BAYER_PATTERN, "QX_ISP_FEATURE_BAYER_PATTERN", 0};
};

// source -> Stage, over an IspStageMap.
template <class Stage>
class IspStageChain {
public:
    IspStageChain() {
        stage.RegisterFeature(map);
        EXPECT_EQ(0, stage.InitObserver(map));
    }

    // One image through the stage, as the context runs it.
    int run(const qxisp::ISP_IMAGE_DATA*& out) {
        stage.ClearImageBuffer();
        return stage.Process(out);
    }
    // Runs body with the ISP log at debug level and returns what the log
    // printed on standard output.
    std::string logged(const std::function<void()>& body) {
        map.write(QX_ISP_FEATURE_DEBUG_LOG, qxisp::kLogDebug);
        testing::internal::CaptureStdout();
        body();
        std::string text = testing::internal::GetCapturedStdout();
        map.write(QX_ISP_FEATURE_DEBUG_LOG, qxisp::kLogSilent);
        return text;
    }

    IspImageSource source;
    IspStageMap map;
    Stage stage{&source};
};

// The 16-bit values of a stage's output record.
inline std::vector<uint16_t> outputValues(const qxisp::ISP_IMAGE_DATA& image) {
    std::vector<uint16_t> values(static_cast<size_t>(image.size) / sizeof(uint16_t));
    std::memcpy(values.data(), image.buffer, values.size() * sizeof(uint16_t));
    return values;
}

}  // namespace vxtest
