// The frame post-process chain: building it from its declaration text and
// what its speckle and ToF stages do to the images of a frame.
#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "Components.h"
#include "CpuLevel.h"
#include "QXApi.h"
#include "buffer/QxFrameBufferManager.h"
#include "camera/QxCamera.h"
#include "imgproc/ImageFramePostProcess.h"
#include "imgproc/TofPhasetoIrPostProcess.h"

using orvantis::ImageFramePostProcess;
using orvantis::PostProcessKind;
using orvantis::PostProcessStageInfo;

namespace {

constexpr int32_t kDepth16 = QX_PIXEL_FORMAT_DEPTH16;
constexpr int32_t kMono16 = QX_PIXEL_FORMAT_MONO16;
// Images of this format carry four 16-bit values for each pixel of their width and height, so a 3
// x 1 image takes 12 values, or 24 bytes.
constexpr int32_t kTof = QX_PIXEL_FORMAT_TOF_IR_MONO16;

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint16_t>;

std::string base64(const Bytes& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out the last group of characters with its padding, so the text may be read
    // from the stream only after this call.
    encoder.close();
    return out.str();
}

// These two helpers build the expected stages. The fields that belong to the other kind are set to
// 0.
PostProcessStageInfo speckle(int32_t size, int32_t diff) { return {PostProcessKind::SpeckleFilter, size, diff, 0}; }
PostProcessStageInfo tof(int32_t mode) { return {PostProcessKind::TofPhaseToIr, 0, 0, mode}; }

// Gives the stages as text in chain order, for example "speckle(100,80) tof(10) ", so a failed
// comparison shows readable parameters. Only the fields of the stage's own kind are printed.
std::string describe(const std::vector<PostProcessStageInfo>& stages) {
    std::string text;
    for (const PostProcessStageInfo& s : stages) {
        text += s.kind == PostProcessKind::SpeckleFilter
                    ? "speckle(" + std::to_string(s.maxSpeckleSize) + "," + std::to_string(s.maxDiff) + ") "
                    : "tof(" + std::to_string(s.mode) + ") ";
    }
    return text;
}

// A frame record over images the test owns. The size field of an image is
// its pixel bytes unless the test changes it.
class TestFrame {
public:
    // The pixels are stored first and the image then points into the stored vector, so a stage
    // that works in place changes the test's own copy. The current validCount picks the slot and
    // is raised by one, which keeps image i matched with list entry i. The returned reference lets
    // a test alter the record afterwards.
    QX_IMAGE_DATA& add(uint32_t component, int32_t format, int width, int height, Pixels pixels) {
        m_pixels.push_back(std::move(pixels));
        QX_FRAME_DATA& frame = m_buffer.frame();
        QX_IMAGE_DATA& image = frame.image[frame.validCount++];
        image.componentID = component;
        image.pixelFormat = format;
        image.width = width;
        image.height = height;
        image.buffer = reinterpret_cast<uint8_t*>(m_pixels.back().data());
        // The size comes from the vector and not from width and height, so it is also right for
        // ToF images, which hold four values per pixel.
        image.size = static_cast<int32_t>(m_pixels.back().size() * sizeof(uint16_t));
        // The index and timestamp are nonzero, so a stage that cleared them would show up where a
        // test compares the whole record with memcmp.
        image.imageIndex = 7;
        image.timestamp = 123456789;
        return image;
    }
    // Reads back through the image's buffer pointer, but takes the count from the stored vector.
    // That way it still returns every value after a test has changed size, width, height or
    // validCount. The buffer must not be null.
    Pixels pixels(int index) const {
        const QX_IMAGE_DATA& image = m_buffer.frame().image[index];
        const auto* first = reinterpret_cast<const uint16_t*>(image.buffer);
        auto it = m_pixels.begin();
        std::advance(it, index);
        return Pixels(first, first + it->size());
    }
    orvantis::QxFrameBuffer* buffer() { return &m_buffer; }
    QX_FRAME_DATA& frame() { return m_buffer.frame(); }

private:
    orvantis::QxFrameBuffer m_buffer{nullptr, 0};
    // Entries of a list stay where they are when more are added, so the buffer pointers handed out
    // by add remain valid.
    std::list<Pixels> m_pixels;
};

// A 16 x 12 depth plane (1000 + x + 2y: one region) with a two-pixel island
// far from it at (5, 4) and (6, 4).
constexpr int kPlaneWidth = 16;
constexpr int kPlaneHeight = 12;

// Neighbours on the plane differ by 1 across and 2 down, well within a difference of 80, so the
// plane joins up as one region of 190 pixels.
Pixels planeWithIsland() {
    Pixels pixels(kPlaneWidth * kPlaneHeight);
    for (int y = 0; y < kPlaneHeight; ++y) {
        for (int x = 0; x < kPlaneWidth; ++x) pixels[y * kPlaneWidth + x] = static_cast<uint16_t>(1000 + x + 2 * y);
    }
    // The plane would hold 1013 and 1014 here. At 4000 and 4010 the two pixels are almost 3000
    // away from their surroundings but only 10 from each other, so with a difference of 80 they
    // form one region of size 2.
    pixels[4 * kPlaneWidth + 5] = 4000;
    pixels[4 * kPlaneWidth + 6] = 4010;
    return pixels;
}

// The expected result of a speckle stage that removes the island: its two pixels become 0 and the
// plane around them keeps its values.
Pixels planeCleared() {
    Pixels pixels = planeWithIsland();
    pixels[4 * kPlaneWidth + 5] = 0;
    pixels[4 * kPlaneWidth + 6] = 0;
    return pixels;
}

}  // namespace

// ---- building the chain --------------------------------------------------------

TEST(PostProcessChain, BuildsStagesFromDecodedRecords) {
    struct Case {
        const char* name;
        // A record is five bytes: a type and four parameter bytes, low byte first. Type 1 holds
        // two unsigned 16-bit numbers, size then difference, so 0x64 0x00 0x50 0x00 is 100 and 80.
        // Type 2 holds one signed 32-bit mode. A bad or cut record drops the whole chain,
        // including good records before it.
        Bytes bytes;
        std::vector<PostProcessStageInfo> stages;
    } cases[] = {
        {"speckle 100/80", {0x01, 0x64, 0x00, 0x50, 0x00}, {speckle(100, 80)}},
        {"ToF mode 3", {0x02, 0x03, 0x00, 0x00, 0x00}, {tof(3)}},
        {"speckle then ToF mode 10",
         {0x01, 0x64, 0x00, 0x50, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00},
         {speckle(100, 80), tof(10)}},
        {"unsigned 16-bit speckle parameters", {0x01, 0xFF, 0xFF, 0x00, 0x80}, {speckle(65535, 32768)}},
        {"ToF mode 256 taken", {0x02, 0x00, 0x01, 0x00, 0x00}, {tof(256)}},
        {"negative ToF mode taken", {0x02, 0xFF, 0xFF, 0xFF, 0xFF}, {tof(-1)}},
        {"lowest ToF mode taken", {0x02, 0x00, 0x00, 0x00, 0x80}, {tof(INT32_MIN)}},
        {"trailing type 0 empties", {0x01, 0x64, 0x00, 0x50, 0x00, 0x00}, {}},
        {"unknown type empties", {0x01, 0x64, 0x00, 0x50, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}, {}},
        {"ToF mode 257 empties", {0x01, 0x64, 0x00, 0x50, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00}, {}},
        {"largest ToF mode empties", {0x02, 0xFF, 0xFF, 0xFF, 0x7F}, {}},
        {"speckle record cut short", {0x01, 0x64, 0x00, 0x50}, {}},
        {"ToF record cut short after a whole one", {0x01, 0x64, 0x00, 0x50, 0x00, 0x02, 0x03, 0x00}, {}},
        {"type byte alone", {0x02}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = base64(c.bytes);
        ImageFramePostProcess chain;
        // A chain built before: every Init starts from nothing.
        ASSERT_EQ(0, chain.Init(base64({0x02, 0x0A, 0x00, 0x00, 0x00})));
        // Text that decodes gives 0 even when its records are unusable and the chain ends up
        // empty. Only text that fails to decode is reported as an error, as the next test shows.
        EXPECT_EQ(0, chain.Init(text));
        // The text form is compared first for a readable message; the next check then compares the
        // stages themselves.
        EXPECT_EQ(describe(c.stages), describe(chain.stages()));
        EXPECT_EQ(c.stages, chain.stages());
        // The declaration is kept exactly as given, also when it produced no stages.
        EXPECT_EQ(text, chain.declaration());
    }
}

TEST(PostProcessChain, RefusesTextThatIsNotBase64AndEmptiesTheChain) {
    // The last three texts have 7, 3 and 3 characters. Base64 comes in groups of four, so each
    // lacks padding and is refused instead of being decoded as far as it goes.
    const char* texts[] = {"", "!!!!", "AWQAUAA", "AWQ", "AQ="};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ImageFramePostProcess chain;
        // The chain starts with a working stage, so the empty list checked below must come from
        // the failed Init and not from a fresh object.
        ASSERT_EQ(0, chain.Init(orvantis::QxCamera::kDefaultPostProcess));
        EXPECT_EQ(QX_ERR_ERROR, chain.Init(text));
        EXPECT_TRUE(chain.stages().empty());
        // The refused text still replaces the earlier declaration, although no stage comes from
        // it.
        EXPECT_EQ(text, chain.declaration());
    }
}

TEST(PostProcessChain, DefaultDeclarationIsOneSpeckleStage) {
    ImageFramePostProcess chain;
    EXPECT_TRUE(chain.stages().empty());
    ASSERT_EQ(0, chain.Init(orvantis::QxCamera::kDefaultPostProcess));
    EXPECT_EQ(std::vector<PostProcessStageInfo>{speckle(100, 80)}, chain.stages());
}

// ---- speckle stage ----------------------------------------------------------------

TEST(PostProcessChain, SpeckleParametersDecideWhetherTheIslandGoes) {
    // The size limit is inclusive: an island of 2 goes at size 2 and stays at size 1. A size or
    // difference of 0 leaves the image as it was.
    struct Case {
        const char* name;
        Bytes bytes;  // empty: a chain never built
        Pixels expected;
    } cases[] = {
        {"default 100/80", {0x01, 0x64, 0x00, 0x50, 0x00}, planeCleared()},
        {"island of 2 with size 2", {0x01, 0x02, 0x00, 0x50, 0x00}, planeCleared()},
        {"island of 2 with size 1", {0x01, 0x01, 0x00, 0x50, 0x00}, planeWithIsland()},
        {"size 0", {0x01, 0x00, 0x00, 0x50, 0x00}, planeWithIsland()},
        {"difference 0", {0x01, 0x64, 0x00, 0x00, 0x00}, planeWithIsland()},
        {"emptied chain", {0x01, 0x64, 0x00, 0x50, 0x00, 0x00}, planeWithIsland()},
        {"chain never built", {}, planeWithIsland()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFramePostProcess chain;
        if (!c.bytes.empty()) chain.Init(base64(c.bytes));
        TestFrame frame;
        frame.add(vxtest::kDepth, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
        // A chain without stages also returns 0; having nothing to do is not an error.
        EXPECT_EQ(0, chain.Process(frame.buffer()));
        EXPECT_EQ(c.expected, frame.pixels(0));
    }
}

TEST(PostProcessChain, SpeckleStageTouchesDepth16ImagesOfTheDepthComponentOnly) {
    ImageFramePostProcess chain;
    ASSERT_EQ(0, chain.Init(orvantis::QxCamera::kDefaultPostProcess));
    TestFrame frame;
    // Component and format must both match. The first image has the wrong format, the second and
    // fourth the wrong component, and only the third, at index 2, may change. Placing it between
    // the others also shows that a skipped image does not end the pass.
    frame.add(vxtest::kDepth, kMono16, kPlaneWidth, kPlaneHeight, planeWithIsland());
    frame.add(vxtest::kLeftIR, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
    frame.add(vxtest::kDepth, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
    frame.add(vxtest::kColor, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
    // Copies the record with its buffer pointers but not the pixels behind them. The memcmp at the
    // end therefore shows that the stage left the record and its pointers alone, while the pixel
    // checks cover the contents.
    const QX_FRAME_DATA before = frame.frame();

    EXPECT_EQ(0, chain.Process(frame.buffer()));
    EXPECT_EQ(planeWithIsland(), frame.pixels(0));
    EXPECT_EQ(planeWithIsland(), frame.pixels(1));
    EXPECT_EQ(planeCleared(), frame.pixels(2));
    EXPECT_EQ(planeWithIsland(), frame.pixels(3));
    EXPECT_EQ(0, std::memcmp(&before, &frame.frame(), sizeof(before)));
}

TEST(PostProcessChain, StagesSkipImagesThatDoNotHoldTheirPixels) {
    // Each record promises more than it holds, or holds nothing: the stages
    // neither read nor write it.
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        // The depth image takes 2 x 16 x 12 = 384 bytes, and so does the ToF image with 8 x 6 x 8.
        // The cases therefore leave sizes of 383, 0 and -4. With width 0 or a negative height the
        // size stays 384, so the dimension alone has to make the stages skip the image.
        int32_t sizeDelta;  // added to the bytes the image needs
        bool nullPixels;
    } cases[] = {
        {"size one byte short", kPlaneWidth, kPlaneHeight, -1, false},
        {"size 0", kPlaneWidth, kPlaneHeight, -2 * kPlaneWidth * kPlaneHeight, false},
        {"negative size", kPlaneWidth, kPlaneHeight, -2 * kPlaneWidth * kPlaneHeight - 4, false},
        {"width 0", 0, kPlaneHeight, 0, false},
        {"negative height", kPlaneWidth, -kPlaneHeight, 0, false},
        {"null pixels", kPlaneWidth, kPlaneHeight, 0, true},
    };
    ImageFramePostProcess chain;
    // One speckle stage and one ToF stage in mode 10, so each of the two images below has a stage
    // that would change it if its record were sound.
    ASSERT_EQ(0, chain.Init(base64({0x01, 0x64, 0x00, 0x50, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame;
        // The ToF image needs four 16-bit values per pixel: the same plane,
        // read as W/2 x H/2 phase pixels.
        QX_IMAGE_DATA& depth = frame.add(vxtest::kDepth, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
        QX_IMAGE_DATA& ir = frame.add(vxtest::kLeftIR, kTof, kPlaneWidth / 2, kPlaneHeight / 2, planeWithIsland());
        // Applies the same defect to both images. The ToF image has half the width and height, so
        // a height of -12 becomes -6 there.
        for (QX_IMAGE_DATA* image : {&depth, &ir}) {
            const int32_t fullSize = image->size;
            image->width = image == &depth ? c.width : c.width / 2;
            image->height = image == &depth ? c.height : c.height / 2;
            image->size = fullSize + c.sizeDelta;
            if (c.nullPixels) image->buffer = nullptr;
        }
        EXPECT_EQ(0, chain.Process(frame.buffer()));
        // With a null buffer there is nothing to read back; that case checks only that Process
        // returns 0 without touching the pointer.
        if (!c.nullPixels) {
            EXPECT_EQ(planeWithIsland(), frame.pixels(0));
            EXPECT_EQ(planeWithIsland(), frame.pixels(1));
        }
    }
}

TEST(PostProcessChain, ImagesBeyondTheValidCountAreUntouched) {
    ImageFramePostProcess chain;
    ASSERT_EQ(0, chain.Init(orvantis::QxCamera::kDefaultPostProcess));
    TestFrame frame;
    frame.add(vxtest::kDepth, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
    frame.add(vxtest::kDepth, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
    // The second image keeps its slot and pixels and would be cleared like the first if visited.
    // Lowering the count is the only thing that excludes it.
    frame.frame().validCount = 1;
    EXPECT_EQ(0, chain.Process(frame.buffer()));
    EXPECT_EQ(planeCleared(), frame.pixels(0));
    EXPECT_EQ(planeWithIsland(), frame.pixels(1));
}

// ---- ToF stage ------------------------------------------------------------------------

namespace {

// Wraps a negative value into 16 bits: -100 is stored as 65436 and has the same bits as a signed
// 16-bit -100, which is how mode 3 reads it.
uint16_t u16(int value) { return static_cast<uint16_t>(value); }

// Four planes of three phase pixels (W 3, H 1), then nothing else.
Pixels phases16() {
    // Mode 3 takes P1 - P3 and P2 - P0 for each column. The columns give 3 and 4, then -400 and
    // 300, then 65535 twice. The last pair does not fit a signed 16-bit difference.
    return {
        u16(0), u16(-100), u16(-32768),  // plane 0
        u16(3), u16(-300), u16(32767),   // plane 1
        u16(4), u16(200),  u16(32767),   // plane 2
        u16(0), u16(100),  u16(-32768),  // plane 3
    };
}

// The same layout with 12-bit phases; the bits above the low 12 do not count.
Pixels phases12() {
    // Read as signed 12-bit numbers, 0xAFFC is -4, 0x0800 is -2048 and 0x1005 is 5. Mode 1 pairs
    // the planes differently from mode 3: P0 - P1 and P2 - P3. The last column shows it: 5 - 2 = 3
    // and -1 - (-1) = 0 give 3 x 32 = 96.
    return {
        0x0003, 0x0800, 0x1005,  // plane 0
        0x0000, 0x07FF, 0x0002,  // plane 1
        0x0000, 0x07FF, 0x0FFF,  // plane 2
        0xAFFC, 0x0800, 0xFFFF,  // plane 3
    };
}

// W 2, H 2: read as 4 rows of 4 values.
Pixels blocks() {
    // The block sums are 10, 18, 262140 and 131073. Divided by 4 and rounded down they give 2, 4,
    // 65535 and 32768. The sums need more than 16 bits.
    return {
        0,     1,     2,     3,      //
        4,     5,     6,     7,      //
        65535, 65535, 65535, 65535,  //
        65535, 65535, 1,     2,      //
    };
}

// Works on its own copy of the pixels and replaces only the first values; head must not be longer
// than pixels. As the tail stays equal to the input, a comparison also proves that the stage wrote
// nothing past its W x H results.
Pixels withHead(Pixels pixels, const Pixels& head) {
    std::copy(head.begin(), head.end(), pixels.begin());
    return pixels;
}

}  // namespace

TEST(PostProcessChain, TofStageConvertsPhasesByMode) {
    struct Case {
        const char* name;
        int32_t mode;
        int width;
        int height;
        Pixels input;
        Pixels expected;
    } cases[] = {
        // sqrt(3² + 4²) x 2; sqrt(400² + 300²) x 2; the last sum of squares
        // (2 x 65535²) needs more than 32 bits: trunc(92680.4) x 2, low 16 bits.
        {"mode 3", 3, 3, 1, phases16(), withHead(phases16(), {10, 1000, 54288})},
        // sqrt(4² + 3²) x 32; sqrt(4095² + 4095²) x 32 low 16 bits; 5, 2, -1, -1.
        {"mode 1", 1, 3, 1, phases12(), withHead(phases12(), {160, 54240, 96})},
        // Floor means of the 2x2 blocks, written over the first four values.
        {"mode 10", 10, 2, 2, blocks(), withHead(blocks(), {2, 4, 65535, 32768})},
        {"mode 256", 256, 3, 1, phases16(), phases16()},
        {"mode 0", 0, 3, 1, phases16(), phases16()},
        {"mode 2", 2, 3, 1, phases16(), phases16()},
        {"negative mode", -3, 3, 1, phases16(), phases16()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is made unsigned before it is split into bytes, low byte first. A mode of -3
        // becomes 0xFD 0xFF 0xFF 0xFF, which Init reads back as -3.
        const auto mode = static_cast<uint32_t>(c.mode);
        ImageFramePostProcess chain;
        ASSERT_EQ(0, chain.Init(base64({0x02, static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8),
                                        static_cast<uint8_t>(mode >> 16), static_cast<uint8_t>(mode >> 24)})));
        // Modes such as 0, 2, 256 and -3 are accepted as stages here, yet Process leaves the
        // pixels alone for them and still returns 0.
        ASSERT_EQ(std::vector<PostProcessStageInfo>{tof(c.mode)}, chain.stages());
        TestFrame frame;
        frame.add(vxtest::kLeftIR, kTof, c.width, c.height, c.input);
        const QX_FRAME_DATA before = frame.frame();
        EXPECT_EQ(0, chain.Process(frame.buffer()));
        EXPECT_EQ(c.expected, frame.pixels(0));
        // Width, height, format, size and the rest of the record stay.
        EXPECT_EQ(0, std::memcmp(&before, &frame.frame(), sizeof(before)));
    }
}

// The amplitude is the truncated root of an exact sum of squares, also
// where a sum lies just below, at or just above a perfect square: every
// difference from 0 to 65535 against 0 and 1, and every one against itself
// minus one (n² + (n - 1)² sits one below a square's neighbourhood often).
TEST(PostProcessChain, TofAmplitudeIsTheTruncatedRootOfTheExactSum) {
    constexpr int kDifferences = 65536;
    constexpr int kOthers = 3;
    constexpr int kCount = kDifferences * kOthers;
    // Plane k holds P_k; out = trunc(sqrt((P1 - P3)² + (P2 - P0)²)) x 2.
    Pixels pixels(4 * kCount, 0);
    std::vector<uint32_t> expected(kCount);
    for (int d = 0; d < kDifferences; ++d) {
        // For d = 0 the third partner is 0 instead of -1, so the values stay within 0 to 65535.
        const int others[kOthers] = {0, 1, d > 0 ? d - 1 : 0};
        for (int k = 0; k < kOthers; ++k) {
            const int i = d * kOthers + k;
            // P1 - P3 = d and P2 - P0 = others[k], as signed 16-bit values.
            const int16_t p1 = static_cast<int16_t>(d / 2);
            // Splitting d in two keeps both phases within signed 16 bits: d = 65535 gives 32767
            // and -32768, whose difference is 65535 again. The smaller partner is split the same
            // way below.
            const int16_t p3 = static_cast<int16_t>(d / 2 - d);
            pixels[kCount + i] = static_cast<uint16_t>(p1);
            pixels[3 * kCount + i] = static_cast<uint16_t>(p3);
            pixels[2 * kCount + i] = static_cast<uint16_t>(static_cast<int16_t>(others[k] / 2));
            pixels[i] = static_cast<uint16_t>(static_cast<int16_t>(others[k] / 2 - others[k]));
            // The largest sum, below 2 x 65535², is far under 2^53, so a double holds each one
            // exactly and the root is taken from the true sum.
            const double sum = double(d) * d + double(others[k]) * others[k];
            // The root is cut to a whole number before doubling, and the multiplication binds
            // tighter than the mask. For d = 65535 against 0 that is 131070, and its low 16 bits
            // are 65534.
            expected[i] = static_cast<uint32_t>(std::sqrt(sum)) * 2u & 0xFFFFu;
        }
    }
    // Every instruction-set build of the loop.
    for (int level : vxtest::kCpuLevels) {
        SCOPED_TRACE(vxtest::cpuLevelName(level));
        vxtest::ScopedCpuLevel cpu(level);
        // The chain is built and run while the level is set, so a loop picked in either step is
        // picked under that level.
        ImageFramePostProcess chain;
        ASSERT_EQ(0, chain.Init(base64({0x02, 0x03, 0x00, 0x00, 0x00})));
        TestFrame frame;
        // The pixels are passed by value, so each level starts from the original phases and not
        // from the results the previous level wrote in place.
        frame.add(vxtest::kLeftIR, kTof, kCount, 1, pixels);
        EXPECT_EQ(0, chain.Process(frame.buffer()));
        const Pixels out = frame.pixels(0);
        int wrong = 0;
        // Mismatches are counted and checked once, since a check per pixel could print up to
        // 196608 failures for each level.
        for (int i = 0; i < kCount; ++i) wrong += out[i] != expected[i] ? 1 : 0;
        EXPECT_EQ(0, wrong);
    }
}

TEST(PostProcessChain, TofStageTouchesPhaseImagesOfTheLeftIrComponentOnly) {
    ImageFramePostProcess chain;
    ASSERT_EQ(0, chain.Init(base64({0x02, 0x03, 0x00, 0x00, 0x00})));
    TestFrame frame;
    // Again both conditions must hold: the first image is not in the phase format, the next two
    // belong to other components, and only the one at index 3 is converted.
    frame.add(vxtest::kLeftIR, kMono16, 3, 1, phases16());
    frame.add(vxtest::kRightIR, kTof, 3, 1, phases16());
    frame.add(vxtest::kDepth, kTof, 3, 1, phases16());
    frame.add(vxtest::kLeftIR, kTof, 3, 1, phases16());
    EXPECT_EQ(0, chain.Process(frame.buffer()));
    EXPECT_EQ(phases16(), frame.pixels(0));
    EXPECT_EQ(phases16(), frame.pixels(1));
    EXPECT_EQ(phases16(), frame.pixels(2));
    EXPECT_EQ(withHead(phases16(), {10, 1000, 54288}), frame.pixels(3));
}

TEST(PostProcessChain, TwelveBitKernelWorksOnHalfTheSizeItIsGiven) {
    Pixels pixels = phases12();
    // The sizes passed count stored values: 6 x 2 = 12 values are 3 x 1 pixels with four phases
    // each. The result equals that of a mode 1 stage on an image of width 3 and height 1, so a
    // direct caller has to pass twice the image's width and height.
    orvantis::Fourgroup_U12_Phase2ir(pixels.data(), 6, 2);
    EXPECT_EQ(withHead(phases12(), {160, 54240, 96}), pixels);
}

TEST(PostProcessChain, SpeckleAndTofStagesRunOnOneFrame) {
    ImageFramePostProcess chain;
    ASSERT_EQ(0, chain.Init(base64({0x01, 0x64, 0x00, 0x50, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00})));
    TestFrame frame;
    // The images stand in the opposite order to the stages. Each stage finds its own image by
    // component and format, so the position in the frame does not matter, and neither stage
    // disturbs the other's image.
    frame.add(vxtest::kLeftIR, kTof, 2, 2, blocks());
    frame.add(vxtest::kDepth, kDepth16, kPlaneWidth, kPlaneHeight, planeWithIsland());
    EXPECT_EQ(0, chain.Process(frame.buffer()));
    EXPECT_EQ(withHead(blocks(), {2, 4, 65535, 32768}), frame.pixels(0));
    EXPECT_EQ(planeCleared(), frame.pixels(1));
}
