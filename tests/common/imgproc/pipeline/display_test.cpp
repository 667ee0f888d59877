// Display conversion: the result format and size of every input format,
// depth with its points and raw values, JPEG decoding (also of streams that
// lie about their size), inputs shorter than their dimensions, the format
// checks of IR and colour frames, and undistortion through the tables.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "SyntheticCalib.h"
#include "TempDir.h"
#include "liborvantis.h"
#include "post_processing_filters_v2.h"

namespace {

using orvantis::post_processing_filters_v2;

constexpr int32_t kLeftIr = static_cast<int32_t>(QX_COMPONENT_LEFT_IR);
constexpr int32_t kRightIr = static_cast<int32_t>(QX_COMPONENT_RIGHT_IR);
constexpr int32_t kColour = static_cast<int32_t>(QX_COMPONENT_COLOR);
constexpr int32_t kDepth = static_cast<int32_t>(QX_COMPONENT_DEPTH);

// A frame of `bytes` random bytes (seeded per call), stating them as its size.
QX_IMAGE_CACHE frame(int width, int height, int32_t format, int32_t component, size_t bytes, unsigned seed = 7) {
    QX_IMAGE_CACHE cache;
    cache.width = width;
    cache.height = height;
    cache.pixelFormat = format;
    cache.componentID = component;
    cache.size = static_cast<int32_t>(bytes);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    cache.data.resize(bytes);
    for (auto& b : cache.data) b = static_cast<uint8_t>(byte(rng));
    return cache;
}

// A depth ramp with every seventh pixel empty (0).
QX_IMAGE_CACHE depthFrame(int width, int height, int32_t format = QX_PIXEL_FORMAT_DEPTH16) {
    QX_IMAGE_CACHE cache = frame(width, height, format, kDepth, static_cast<size_t>(width) * height * 2);
    auto* depth = reinterpret_cast<uint16_t*>(cache.data.data());
    for (int i = 0; i < width * height; ++i) depth[i] = i % 7 == 0 ? 0 : static_cast<uint16_t>(400 + i % 3000);
    return cache;
}

// A JPEG of a smooth RGB gradient (smooth, so the lossy round trip stays
// close), and the pixels it was made from.
struct Jpeg {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> stream;
};

Jpeg makeJpeg(int width, int height) {
    Jpeg jpeg;
    jpeg.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &jpeg.pixels[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = 128;
        }
    }
    tjhandle compressor = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int status = tjCompress2(compressor, jpeg.pixels.data(), width, width * 3, height, TJPF_RGB, &out, &outSize,
                                   TJSAMP_444, 95, 0);
    if (status == 0) jpeg.stream.assign(out, out + outSize);
    tjFree(out);
    tjDestroy(compressor);
    return jpeg;
}

// Rewrites the frame header's height and width of a baseline JPEG.
bool claimSize(std::vector<uint8_t>& stream, uint16_t width, uint16_t height) {
    for (size_t i = 0; i + 8 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xC0) {
            stream[i + 5] = static_cast<uint8_t>(height >> 8);
            stream[i + 6] = static_cast<uint8_t>(height & 0xFF);
            stream[i + 7] = static_cast<uint8_t>(width >> 8);
            stream[i + 8] = static_cast<uint8_t>(width & 0xFF);
            return true;
        }
    }
    return false;
}

QX_IMAGE_CACHE jpegFrame(const std::vector<uint8_t>& stream, int width, int height) {
    QX_IMAGE_CACHE cache;
    cache.width = width;
    cache.height = height;
    cache.pixelFormat = QX_PIXEL_FORMAT_JPEG;
    cache.componentID = kColour;
    cache.size = static_cast<int32_t>(stream.size());
    cache.data = stream;
    return cache;
}

// Error-level lines of the viewer log while it lives.
class ErrorLog {
public:
    ErrorLog() : m_dir("vx-display-log") { liborvantis::log_to_file(QX_LOG_SEVERITY_ERROR, path().c_str()); }
    ~ErrorLog() { liborvantis::reset_logger(); }
    std::vector<std::string> lines() {
        liborvantis::reset_logger();
        std::vector<std::string> result;
        std::string text = m_dir.read("viewer.log");
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            result.push_back(text.substr(start, end - start));
        }
        return result;
    }

private:
    std::string path() const { return m_dir.file("viewer.log"); }
    vxtest::TempDir m_dir;
};

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        pipe.depth_calib = &depthCalib;
        pipe.color_calib = &colorCalib;
    }

    QX_IMAGE_CACHE show(const QX_IMAGE_CACHE& input, int scheme = 0, float scale = 1.0f) {
        std::vector<QX_IMAGE_CACHE> results = pipe.orvantis_image_display(input, scheme, scale);
        EXPECT_EQ(1u, results.size());
        return results.empty() ? QX_IMAGE_CACHE{} : results.front();
    }

    // Tables that sample every output pixel from `shift` columns further
    // right, so the right `shift` columns fall outside the image.
    static void shiftTables(int width, int height, int shift, std::vector<float>& x, std::vector<float>& y) {
        x.resize(static_cast<size_t>(width) * height);
        y.resize(x.size());
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                x[static_cast<size_t>(r) * width + c] = static_cast<float>(c + shift);
                y[static_cast<size_t>(r) * width + c] = static_cast<float>(r);
            }
        }
    }

    QX_CAMERA_CALIB_INFO depthCalib = SyntheticCalib::pinhole(640, 480, 500);
    QX_CAMERA_CALIB_INFO colorCalib = SyntheticCalib::pinhole(640, 480, 500);
    post_processing_filters_v2 pipe;
};

// Every format in one table: result format and size; the copied formats
// keep the input bytes.
TEST_F(Display, ResultFormatAndSizeByInputFormat) {
    struct Case {
        const char* name;
        int32_t format;
        int32_t component;
        size_t inputBytes;  // for 640 x 480
        int32_t resultFormat;
        int32_t resultSize;
        bool copied;
    };
    constexpr size_t kPixels = 640 * 480;
    const std::vector<Case> cases = {
        {"mono left IR", QX_PIXEL_FORMAT_MONO, kLeftIr, kPixels, QX_PIXEL_FORMAT_MONO, 307200, true},
        {"mono colour", QX_PIXEL_FORMAT_MONO, kColour, kPixels, QX_PIXEL_FORMAT_RGB, 921600, false},
        {"ToF IR", QX_PIXEL_FORMAT_TOF_IR_MONO16, kLeftIr, kPixels * 2, QX_PIXEL_FORMAT_MONO16, 614400, true},
        {"mono16 right IR", QX_PIXEL_FORMAT_MONO16, kRightIr, kPixels * 2, QX_PIXEL_FORMAT_MONO16, 614400, true},
        {"RGB", QX_PIXEL_FORMAT_RGB, kColour, kPixels * 3, QX_PIXEL_FORMAT_RGB, 921600, true},
        {"BGR", QX_PIXEL_FORMAT_BGR, kColour, kPixels * 3, QX_PIXEL_FORMAT_RGB, 921600, false},
        {"YUYV", QX_PIXEL_FORMAT_YUYV, kColour, kPixels * 2, QX_PIXEL_FORMAT_RGB, 921600, false},
        {"Bayer8 RG", QX_PIXEL_FORMAT_BAYER8RG, kColour, kPixels, QX_PIXEL_FORMAT_RGB, 921600, false},
        {"mono10 right IR", QX_PIXEL_FORMAT_MONO10P, kRightIr, kPixels * 5 / 4, QX_PIXEL_FORMAT_MONO16, 614400, false},
        {"mono10 colour", QX_PIXEL_FORMAT_MONO10P, kColour, kPixels * 5 / 4, QX_PIXEL_FORMAT_RGB, 921600, false},
        {"Bayer10 GB", QX_PIXEL_FORMAT_BAYER10GB, kColour, kPixels * 5 / 4, QX_PIXEL_FORMAT_RGB, 921600, false},
        {"mono12 left IR", QX_PIXEL_FORMAT_MONO12P, kLeftIr, kPixels * 3 / 2, QX_PIXEL_FORMAT_MONO16, 614400, false},
        {"Bayer12 GR", QX_PIXEL_FORMAT_BAYER12GR, kColour, kPixels * 3 / 2, QX_PIXEL_FORMAT_RGB, 921600, false},
        {"YVYU colour", QX_PIXEL_FORMAT_YVYU, kColour, kPixels * 2, 0, 0, false},
        {"MJPG colour", QX_PIXEL_FORMAT_MJPG, kColour, kPixels * 2, 0, 0, false},
        {"unknown depth", 0x77000000, kDepth, kPixels * 2, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QX_IMAGE_CACHE input = frame(640, 480, c.format, c.component, c.inputBytes);
        const QX_IMAGE_CACHE result = show(input);
        EXPECT_EQ(c.resultFormat, result.pixelFormat);
        EXPECT_EQ(c.resultSize, result.size);
        EXPECT_EQ(static_cast<size_t>(c.resultSize), result.data.size());
        EXPECT_EQ(640, result.width);
        EXPECT_EQ(480, result.height);
        EXPECT_EQ(c.component, result.componentID);
        if (c.copied) {
            EXPECT_TRUE(std::equal(result.data.begin(), result.data.end(), input.data.begin()));
        }
    }
}

// Unconvertible colour and IR frames say so once at error level; an empty
// colour frame is an empty RGB image and says nothing.
TEST_F(Display, RefusedFramesLogOneErrorLine) {
    struct Case {
        const char* name;
        QX_IMAGE_CACHE input;
        const char* line;  // nullptr: nothing logged
    };
    const std::vector<Case> cases = {
        {"YVYU colour", frame(8, 2, QX_PIXEL_FORMAT_YVYU, kColour, 32), "Invalid color image format 0"},
        {"MJPG colour", frame(8, 2, QX_PIXEL_FORMAT_MJPG, kColour, 32), "Invalid color image format 0"},
        {"RGB left IR", frame(8, 2, QX_PIXEL_FORMAT_RGB, kLeftIr, 48), "Invalid ir image format 30000000"},
        {"empty colour", frame(0, 0, QX_PIXEL_FORMAT_YUYV, kColour, 0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorLog log;
        const QX_IMAGE_CACHE result = show(c.input);
        const std::vector<std::string> lines = log.lines();
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(QX_PIXEL_FORMAT_RGB, result.pixelFormat);
            EXPECT_EQ(0, result.size);
            EXPECT_EQ(0, result.width);
            EXPECT_EQ(0, result.height);
            EXPECT_EQ(kColour, result.componentID);
            continue;
        }
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(c.line)) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("ERROR")) << lines[0];
    }
}

// Depth becomes an RGB image, one point per pixel from the device's depth
// calibration (also when a regenerated one exists), NaN where depth is 0,
// and a byte-equal copy of the raw depth.
TEST_F(Display, DepthCarriesPointsAndRawDepth) {
    pipe.new_depth_calib = std::make_unique<QX_CAMERA_CALIB_INFO>(SyntheticCalib::pinhole(640, 480, 250));
    const QX_IMAGE_CACHE input = depthFrame(640, 480);
    constexpr float kScale = 0.5f;
    const QX_IMAGE_CACHE result = show(input, 0, kScale);

    EXPECT_EQ(QX_PIXEL_FORMAT_RGB, result.pixelFormat);
    EXPECT_EQ(640 * 480 * 3, result.size);
    EXPECT_EQ(input.data, result.depth_raw);
    ASSERT_EQ(640u * 480u * sizeof(QX_VECT_3F), result.points.size());
    const auto* depth = reinterpret_cast<const uint16_t*>(input.data.data());
    const auto* points = reinterpret_cast<const QX_VECT_3F*>(result.points.data());
    for (int i = 0; i < 640 * 480; ++i) {
        const QX_VECT_3F& p = points[i];
        if (depth[i] == 0) {
            ASSERT_TRUE(std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z)) << i;
            continue;
        }
        const float z = depth[i] * kScale;
        ASSERT_FLOAT_EQ(z, p.z) << i;
        ASSERT_NEAR((i % 640 - 320.0f) * z / 500.0f, p.x, 1e-3f * z) << i;
    }
}

// Results filled in recycled storage are exactly what a fresh pipeline
// gives: nothing of an earlier result (another stream, another size, points
// of a depth image) carries over.
TEST_F(Display, RecycledResultsEqualFreshOnes) {
    const QX_IMAGE_CACHE inputs[] = {
        depthFrame(640, 480),
        frame(640, 480, QX_PIXEL_FORMAT_YUYV, kColour, 640 * 480 * 2),
        depthFrame(64, 48),
        frame(640, 480, QX_PIXEL_FORMAT_MONO, kLeftIr, 640 * 480),
        depthFrame(640, 480),
        frame(8, 2, QX_PIXEL_FORMAT_YVYU, kColour, 32),  // unconvertible
        depthFrame(640, 480),
    };
    for (size_t i = 0; i < std::size(inputs); ++i) {
        std::vector<QX_IMAGE_CACHE> recycled = pipe.orvantis_image_display(inputs[i], 2, 0.5f);
        post_processing_filters_v2 fresh;
        fresh.depth_calib = &depthCalib;
        fresh.color_calib = &colorCalib;
        const std::vector<QX_IMAGE_CACHE> want = fresh.orvantis_image_display(inputs[i], 2, 0.5f);
        ASSERT_EQ(want.size(), recycled.size());
        const QX_IMAGE_CACHE& a = want.front();
        const QX_IMAGE_CACHE& b = recycled.front();
        const std::string where = "input " + std::to_string(i);
        EXPECT_EQ(std::tie(a.size, a.width, a.height, a.componentID, a.pixelFormat, a.reserved),
                  std::tie(b.size, b.width, b.height, b.componentID, b.pixelFormat, b.reserved))
            << where;
        EXPECT_TRUE(a.data == b.data) << where;
        EXPECT_EQ(a.points.size(), b.points.size()) << where;
        EXPECT_EQ(0, a.points.empty() ? 0 : std::memcmp(a.points.data(), b.points.data(), a.points.size())) << where;
        EXPECT_TRUE(a.depth_raw == b.depth_raw) << where;
        EXPECT_TRUE(a.aux == b.aux) << where;
        pipe.recycle(recycled);
        EXPECT_TRUE(recycled.empty());
    }
}

// XYZ48 depth is shown only through the regenerated calibration and its
// tables: format 0 before it exists, afterwards the remapped depth.
TEST_F(Display, Xyz48DepthNeedsRegeneratedCalibration) {
    const QX_IMAGE_CACHE input = depthFrame(64, 48, QX_PIXEL_FORMAT_XYZ48);
    EXPECT_EQ(0, show(input).pixelFormat);

    pipe.new_depth_calib = std::make_unique<QX_CAMERA_CALIB_INFO>(SyntheticCalib::pinhole(64, 48, 50));
    shiftTables(64, 48, 16, pipe.depth_map_x, pipe.depth_map_y);
    const QX_IMAGE_CACHE result = show(input);
    EXPECT_EQ(QX_PIXEL_FORMAT_RGB, result.pixelFormat);
    EXPECT_EQ(64 * 48 * 3, result.size);
    ASSERT_EQ(input.data.size(), result.depth_raw.size());
    const auto* in = reinterpret_cast<const uint16_t*>(input.data.data());
    const auto* raw = reinterpret_cast<const uint16_t*>(result.depth_raw.data());
    const auto* points = reinterpret_cast<const QX_VECT_3F*>(result.points.data());
    for (int r = 0; r < 48; ++r) {
        for (int c = 0; c < 64; ++c) {
            const int i = r * 64 + c;
            const uint16_t expected = c + 16 < 64 ? in[i + 16] : 0;
            ASSERT_EQ(expected, raw[i]) << r << "," << c;
            ASSERT_EQ(expected == 0, std::isnan(points[i].z)) << r << "," << c;
        }
    }
}

// A JPEG decodes to its own size, close to the pixels it was made from; a
// corrupt stream or one whose header claims more than the cap is format 0
// with the input's dimensions, and allocates nothing.
TEST_F(Display, JpegDecoding) {
    const Jpeg jpeg = makeJpeg(64, 48);
    ASSERT_FALSE(jpeg.stream.empty());

    const QX_IMAGE_CACHE decoded = show(jpegFrame(jpeg.stream, 1, 1));
    EXPECT_EQ(QX_PIXEL_FORMAT_RGB, decoded.pixelFormat);
    EXPECT_EQ(64, decoded.width);
    EXPECT_EQ(48, decoded.height);
    ASSERT_EQ(64 * 48 * 3, decoded.size);
    double error = 0;
    for (size_t i = 0; i < jpeg.pixels.size(); ++i) error += std::abs(int(jpeg.pixels[i]) - int(decoded.data[i]));
    EXPECT_LT(error / static_cast<double>(jpeg.pixels.size()), 2.0);

    std::vector<uint8_t> corrupt(jpeg.stream.begin(), jpeg.stream.begin() + 20);
    std::vector<uint8_t> huge = jpeg.stream;
    ASSERT_TRUE(claimSize(huge, 60000, 60000));
    std::vector<uint8_t> justOver = jpeg.stream;
    ASSERT_TRUE(claimSize(justOver, 8193, 16));
    std::vector<uint8_t> noise(256);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37);
    for (const auto& [name, stream] : std::vector<std::pair<const char*, std::vector<uint8_t>>>{
             {"cut stream", corrupt}, {"huge header", huge}, {"wider than the cap", justOver}, {"noise", noise}}) {
        SCOPED_TRACE(name);
        const QX_IMAGE_CACHE result = show(jpegFrame(stream, 64, 48));
        EXPECT_EQ(0, result.pixelFormat);
        EXPECT_EQ(0, result.size);
        EXPECT_EQ(64, result.width);
        EXPECT_EQ(48, result.height);
        EXPECT_TRUE(result.data.empty());
    }
}

// An input whose bytes do not hold its dimensions is format 0 and nothing
// reads past it (ASan); one byte more and it converts. The array is sized
// exactly, so a read past it is caught.
TEST_F(Display, ShortInputIsUnconvertible) {
    pipe.new_depth_calib = std::make_unique<QX_CAMERA_CALIB_INFO>(SyntheticCalib::pinhole(16, 8, 20));
    struct Case {
        const char* name;
        int32_t format;
        int32_t component;
        size_t bytes;  // for 16 x 8
    };
    const std::vector<Case> cases = {
        {"mono", QX_PIXEL_FORMAT_MONO, kLeftIr, 128},
        {"Bayer8", QX_PIXEL_FORMAT_BAYER8GB, kColour, 128},
        {"depth", QX_PIXEL_FORMAT_DEPTH16, kDepth, 256},
        {"XYZ48 depth", QX_PIXEL_FORMAT_XYZ48, kDepth, 256},
        {"YUYV", QX_PIXEL_FORMAT_YUYV, kColour, 256},
        {"mono16", QX_PIXEL_FORMAT_MONO16, kRightIr, 256},
        {"ToF IR", QX_PIXEL_FORMAT_TOF_IR_MONO16, kRightIr, 256},
        {"RGB", QX_PIXEL_FORMAT_RGB, kColour, 384},
        {"BGR", QX_PIXEL_FORMAT_BGR, kColour, 384},
        {"mono10", QX_PIXEL_FORMAT_MONO10P, kLeftIr, 160},
        {"Bayer10", QX_PIXEL_FORMAT_BAYER10RG, kColour, 160},
        {"mono12", QX_PIXEL_FORMAT_MONO12P, kColour, 192},
        {"Bayer12", QX_PIXEL_FORMAT_BAYER12BG, kColour, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(0, show(frame(16, 8, c.format, c.component, c.bytes)).pixelFormat);
        const QX_IMAGE_CACHE result = show(frame(16, 8, c.format, c.component, c.bytes - 1));
        EXPECT_EQ(0, result.pixelFormat);
        EXPECT_EQ(0, result.size);
        EXPECT_TRUE(result.points.empty());
        EXPECT_TRUE(result.depth_raw.empty());
        // A size that claims more bytes than the array holds is no better.
        QX_IMAGE_CACHE lying = frame(16, 8, c.format, c.component, c.bytes - 1);
        lying.size = static_cast<int32_t>(c.bytes);
        EXPECT_EQ(0, show(lying).pixelFormat);
    }
}

// With undistortion on, each stream goes through its own tables (bilinear,
// border 0): pixels whose source falls outside become 0. Switched off, or
// with tables of another size, the result is the plain conversion.
TEST_F(Display, UndistortionThroughStreamTables) {
    constexpr int kWidth = 32, kHeight = 8, kShift = 8;
    struct Case {
        const char* name;
        int32_t format;
        int32_t component;
        size_t bytesPerPixel;
        std::vector<float>* mapX;
        std::vector<float>* mapY;
    };
    const std::vector<Case> cases = {
        {"left IR mono", QX_PIXEL_FORMAT_MONO, kLeftIr, 1, &pipe.left_ir_map_x, &pipe.left_ir_map_y},
        {"right IR mono16", QX_PIXEL_FORMAT_MONO16, kRightIr, 2, &pipe.right_ir_map_x, &pipe.right_ir_map_y},
        {"colour RGB", QX_PIXEL_FORMAT_RGB, kColour, 3, &pipe.color_map_x, &pipe.color_map_y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t rowBytes = kWidth * c.bytesPerPixel;
        const QX_IMAGE_CACHE input = frame(kWidth, kHeight, c.format, c.component, rowBytes * kHeight);

        pipe.ir_undistort = true;
        pipe.color_undistort = true;
        // Empty tables, then tables of another size: no undistortion.
        EXPECT_EQ(input.data, show(input).data);
        shiftTables(kWidth, kHeight - 1, kShift, *c.mapX, *c.mapY);
        EXPECT_EQ(input.data, show(input).data);

        shiftTables(kWidth, kHeight, kShift, *c.mapX, *c.mapY);
        const QX_IMAGE_CACHE result = show(input);
        ASSERT_EQ(input.data.size(), result.data.size());
        const size_t kept = (kWidth - kShift) * c.bytesPerPixel;
        for (int r = 0; r < kHeight; ++r) {
            const uint8_t* in = input.data.data() + r * rowBytes;
            const uint8_t* out = result.data.data() + r * rowBytes;
            EXPECT_EQ(0, std::memcmp(in + kShift * c.bytesPerPixel, out, kept)) << "row " << r;
            EXPECT_EQ(std::vector<uint8_t>(rowBytes - kept, 0), std::vector<uint8_t>(out + kept, out + rowBytes))
                << "row " << r;
        }

        pipe.ir_undistort = false;
        pipe.color_undistort = false;
        EXPECT_EQ(input.data, show(input).data);
        c.mapX->clear();
        c.mapY->clear();
    }
}

}  // namespace
