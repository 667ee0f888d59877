// A ToF stage declared by the descriptor's "intpf" element, through the
// camera: the left IR camera delivers a frame of four phase planes, and the
// frame a fetch hands out holds the IR image the stage's mode computes in its
// first plane, the rest of the phase data as delivered and the image record
// as the producer filled it. A speckle stage declared before it filters the
// depth image of the same frame.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QXApi.h"
#include "StreamCamera.h"
#include "TempDir.h"
#include "camera/QxCamera.h"

using vxtest::kDepth;
using vxtest::kLeftIR;

namespace {

constexpr uint32_t kImageModeFeature = 0x3109;

// The phase frame: 4 x 3 pixels of four 16-bit phases, plane after plane.
constexpr int kTofWidth = 4;
constexpr int kTofHeight = 3;
constexpr int kPixels = kTofWidth * kTofHeight;
constexpr int kPhaseValues = 4 * kPixels;
constexpr uint32_t kTofMode =
    vxtest::imageMode(static_cast<uint32_t>(QX_PIXEL_FORMAT_TOF_IR_MONO16), kTofWidth, kTofHeight);
constexpr int32_t kTofBytes = kPhaseValues * 2;
using PhaseFrame = std::array<uint16_t, kPhaseValues>;
using IrImage = std::array<uint16_t, kPixels>;

// The depth image beside it: a flat plane with one lone pixel far from it.
constexpr int kDepthWidth = 64;
constexpr int kDepthHeight = 48;
constexpr int32_t kDepthBytes = static_cast<int32_t>(vxtest::kDepth64Bytes);
constexpr uint16_t kPlane = 1000;
constexpr uint16_t kLonePixel = 5000;
constexpr int kLoneX = 10;
constexpr int kLoneY = 10;

constexpr uint16_t s16(int v) { return static_cast<uint16_t>(v); }

// One pixel of the four phase planes and the IR value it becomes.
struct PhasePixel {
    uint16_t phase[4];
    uint16_t ir;
};

// Mode 3: signed 16-bit phases P; IR = trunc(sqrt((P1 - P3)^2 + (P2 - P0)^2)) * 2, low 16 bits.
constexpr PhasePixel kMode3Pixels[] = {
    {{0, 3, 4, 0}, 10},
    {{s16(-400), s16(-100), 0, 200}, 1000},
    {{0, 1, 1, 0}, 2},                                  // sqrt(2) truncated
    {{0, 32767, 0, s16(-32768)}, 65534},                // 65535 * 2, low 16 bits
    {{32767, 32767, s16(-32768), s16(-32768)}, 54288},  // squares summing past 32 bits
    {{5, 5, 5, 5}, 0},
};

// Mode 1: the low 12 bits as signed phases S; IR = trunc(sqrt((S2 - S3)^2 + (S0 - S1)^2)) * 32.
constexpr PhasePixel kMode1Pixels[] = {
    {{0, 4, 3, 0}, 160},
    {{0xF000, 0xA004, 0x7003, 0x1000}, 160},  // the top four bits do not count
    {{0x0FFF, 0x0001, 0, 0}, 64},             // 0xFFF is -1
    {{0, 0, 0x07FF, 0x0800}, 65504},          // 2047 - (-2048) = 4095; * 32, low 16 bits
    {{0, 0, 1, 0}, 32},
    {{0x0800, 0x07FF, 0x0800, 0x07FF}, 54240},  // trunc(4095 * sqrt(2)) * 32, low 16 bits
};

// Mode 10 reads the data as 6 rows of 8 values; IR pixel (r, c) is the floor
// of the mean of the 2 x 2 block at rows 2r, 2r + 1 and columns 2c, 2c + 1.
constexpr PhaseFrame kBlocks = {
    0,   1,   2,   3,   4,   5,   6,     7,      //
    100, 101, 102, 103, 104, 105, 106,   107,    //
    200, 201, 202, 203, 204, 205, 206,   207,    //
    300, 301, 302, 303, 304, 305, 306,   307,    //
    400, 401, 402, 403, 404, 405, 65535, 65535,  //
    500, 501, 502, 503, 504, 505, 65535, 65534,  // a block sum beyond 16 bits
};
constexpr IrImage kBlocksIr = {50, 52, 54, 56, 250, 252, 254, 256, 450, 452, 454, 65534};

template <size_t N>
PhaseFrame planesOf(const PhasePixel (&pixels)[N]) {
    PhaseFrame frame{};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < kPixels; ++i) frame[static_cast<size_t>(k * kPixels + i)] = pixels[i % N].phase[k];
    return frame;
}

template <size_t N>
IrImage irOf(const PhasePixel (&pixels)[N]) {
    IrImage ir{};
    for (int i = 0; i < kPixels; ++i) ir[static_cast<size_t>(i)] = pixels[i % N].ir;
    return ir;
}

IrImage firstPlaneOf(const PhaseFrame& frame) {
    IrImage ir{};
    std::memcpy(ir.data(), frame.data(), sizeof ir);
    return ir;
}

std::vector<uint16_t> valuesOf(const uint8_t* data, int count) {
    std::vector<uint16_t> v(static_cast<size_t>(count));
    std::memcpy(v.data(), data, v.size() * sizeof(uint16_t));
    return v;
}

// The stream camera's descriptor declaring `chain`, whose left IR camera also
// offers the phase-frame mode.
std::string tofDescriptor(const std::string& chain) {
    std::string text = vxtest::streamDescriptor("SC0001", "    <intpf>" + chain + "</intpf>\n");
    const std::string irMode = R"(<entry value="0x10010010" name="ir 16x16"/>)";
    const size_t at = text.find(irMode);
    if (at != std::string::npos) text.insert(at + irMode.size(), R"(<entry value="0xA4004003" name="tof 4x3"/>)");
    return text;
}

class CameraTofPostProcess : public ::testing::Test {
protected:
    // Opens a camera declaring `chain` with depth 64 x 48 and the phase frame
    // enabled; its producer writes `phases` and the depth plane into every
    // frame.
    void open(const std::string& chain, const PhaseFrame& phases) {
        cam = std::make_unique<vxtest::StreamCamera>(nullptr, "SC0001", tofDescriptor(chain));
        ASSERT_EQ(0, cam->open());
        cam->setDevice<uint32_t>(kDepth | kImageModeFeature, vxtest::kDepth64);
        cam->setDevice<uint32_t>(kLeftIR | kImageModeFeature, kTofMode);
        cam->setEnabledComponents(kDepth | kLeftIR);
        ASSERT_EQ(0, cam->updateBufferLayout());
        uint32_t volume = 0;
        ASSERT_EQ(0, cam->frameBufferSize(volume));
        ASSERT_EQ(static_cast<uint32_t>(kDepthBytes + kTofBytes), volume);
        cam->duringWrite = [phases](orvantis::QxFrameBuffer& buffer, int index) {
            QX_IMAGE_DATA& image = buffer.frame().image[index];
            if (image.componentID == kLeftIR && image.size == kTofBytes) {
                std::memcpy(image.buffer, phases.data(), sizeof phases);
            } else if (image.componentID == kDepth && image.size == kDepthBytes) {
                for (int i = 0; i < kDepthWidth * kDepthHeight; ++i) {
                    const uint16_t v = i == kLoneY * kDepthWidth + kLoneX ? kLonePixel : kPlane;
                    std::memcpy(image.buffer + 2 * i, &v, sizeof v);
                }
            }
        };
        memory.assign(volume, 0);
        ASSERT_EQ(0, cam->enqueueBuffer(memory.data(), static_cast<int>(volume)));
    }

    // Produces and fetches one frame.
    void fetch(QX_FRAME_DATA& frame) {
        ASSERT_EQ(0, cam->start());
        cam->produce(1);
        ASSERT_EQ(0, cam->fetchFrame(&frame, 10000));
    }

    void close() {
        if (cam) {
            cam->stop();
            cam->close(false);
            cam.reset();
        }
    }

    void TearDown() override { close(); }

    vxtest::ScopedWorkDir dir;
    std::unique_ptr<vxtest::StreamCamera> cam;
    std::vector<uint8_t> memory;
};

TEST_F(CameraTofPostProcess, DeclaredStagesConvertThePhaseFrameOfTheFetchedFrame) {
    const struct {
        const char* name;
        const char* chain;  // base64 of the stage records
        PhaseFrame phases;
        IrImage ir;
        bool depthFiltered;
    } cases[] = {
        {"mode 3", "AgMAAAA=", planesOf(kMode3Pixels), irOf(kMode3Pixels), false},  // 02 03 00 00 00
        {"mode 1", "AgEAAAA=", planesOf(kMode1Pixels), irOf(kMode1Pixels), false},  // 02 01 00 00 00
        {"mode 10", "AgoAAAA=", kBlocks, kBlocksIr, false},                         // 02 0A 00 00 00
        // 01 64 00 50 00 02 0A 00 00 00: speckles up to 100 pixels, then mode 10.
        {"speckle filter, then mode 10", "AWQAUAACCgAAAA==", kBlocks, kBlocksIr, true},
        // 02 00 01 00 00: accepted, but no mode converts.
        {"mode 256", "AgABAAA=", kBlocks, firstPlaneOf(kBlocks), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open(c.chain, c.phases));
        QX_FRAME_DATA frame{};
        ASSERT_NO_FATAL_FAILURE(fetch(frame));
        ASSERT_EQ(2, frame.validCount);

        // The record as the producer filled it.
        const QX_IMAGE_DATA& tof = frame.image[1];
        ASSERT_EQ(kLeftIR, tof.componentID);
        EXPECT_EQ(kTofWidth, tof.width);
        EXPECT_EQ(kTofHeight, tof.height);
        EXPECT_EQ(QX_PIXEL_FORMAT_TOF_IR_MONO16, tof.pixelFormat);
        EXPECT_EQ(kTofBytes, tof.size);
        ASSERT_EQ(memory.data() + kDepthBytes, tof.buffer);

        // The IR image over the first plane; the other planes as delivered.
        const std::vector<uint16_t> got = valuesOf(tof.buffer, kPhaseValues);
        EXPECT_EQ(std::vector<uint16_t>(c.ir.begin(), c.ir.end()),
                  std::vector<uint16_t>(got.begin(), got.begin() + kPixels));
        EXPECT_EQ(std::vector<uint16_t>(c.phases.begin() + kPixels, c.phases.end()),
                  std::vector<uint16_t>(got.begin() + kPixels, got.end()));

        // The depth image: the lone pixel cleared only by a speckle stage.
        const QX_IMAGE_DATA& depth = frame.image[0];
        ASSERT_EQ(kDepth, depth.componentID);
        EXPECT_EQ(kDepthBytes, depth.size);
        std::vector<uint16_t> plane(static_cast<size_t>(kDepthWidth * kDepthHeight), kPlane);
        plane[static_cast<size_t>(kLoneY * kDepthWidth + kLoneX)] = c.depthFiltered ? 0 : kLonePixel;
        EXPECT_EQ(plane, valuesOf(depth.buffer, kDepthWidth * kDepthHeight));
        close();
    }
}

}  // namespace
