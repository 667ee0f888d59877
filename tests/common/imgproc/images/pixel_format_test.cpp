// Pixel-format conversion: the packed RAW10/RAW12 layouts and their codes,
// the XYZ48 split, the plain byte codes, agreement of the demosaic and YUV
// codes with OpenCV on synthetic images, compressed images, and the images
// the conversion refuses (-1, destination untouched, nothing thrown).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "ImgProc.h"
#include "PackedRaw.h"
#include "TempDir.h"
#include "liborvantis.h"

namespace {

using orvantis::ImgProc;

// Buffers are filled with this value before a call, so a byte the conversion skipped or wrote by
// mistake shows up. One extra byte at the end of a buffer, still 0xA5 afterwards, proves that the
// call stopped at the right length.
constexpr uint8_t kUntouched = 0xA5;

// Conversion codes, as the callers pass them.
enum : int {
    // The codes run without a gap from 0 to 21, so the refusal tests use -1 and 22 as the nearest
    // values outside the range. The numbers are passed straight to cvtColor and must stay equal to
    // the ones it switches on.
    kYuyv = 0,
    kYvyu = 1,
    kCompressed = 2,
    kBayerGb = 3,
    kBayerBg = 4,
    kBayerGr = 5,
    kBayerRg = 6,
    kBgr = 7,
    kDepthRender = 8,
    kMono = 9,
    // The RAW10 block 10 to 15 and the RAW12 block 16 to 21 have the same inner order, so a RAW12
    // code is its RAW10 counterpart plus 6. Within each block the four Bayer codes keep the order
    // of codes 3 to 6.
    kRaw10To16 = 10,
    kRaw10Mono = 11,
    kRaw10BayerGb = 12,
    kRaw10BayerBg = 13,
    kRaw10BayerGr = 14,
    kRaw10BayerRg = 15,
    kRaw12To16 = 16,
    kRaw12Mono = 17,
    kRaw12BayerGb = 18,
    kRaw12BayerBg = 19,
    kRaw12BayerGr = 20,
    kRaw12BayerRg = 21,
};

// Fixes the last two arguments of cvtColor, the colour scheme at 0 and the depth scale at 1. Of
// the tests here, the compressed ones pass a size, the byte length of the stream; the others leave
// it at 0. The depth test needs its own scheme and scale and so calls cvtColor directly.
int convert(const void* source, void* destination, int width, int height, int code, int size = 0) {
    return ImgProc::cvtColor(source, destination, width, height, code, size, 0, 1.0f);
}

// The fixed seed makes a failure repeatable. The numbers a distribution draws from the same seed
// may differ between standard libraries, so callers compare against values computed from the data
// and don't write the bytes into the tests.
std::vector<uint8_t> randomBytes(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    // Draws int and narrows afterwards, because the standard does not allow
    // uniform_int_distribution on 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));
    return bytes;
}

// Values cover the full range of the given bit depth, both ends included: 10 bits give 0 to 1023,
// 12 bits give 0 to 4095. More than 16 bits would lose the top bits in the cast to uint16_t.
std::vector<uint16_t> randomValues(size_t count, int bits, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, (1 << bits) - 1);
    std::vector<uint16_t> values(count);
    for (auto& v : values) v = static_cast<uint16_t>(value(rng));
    return values;
}

// Reads the values in the byte order of the machine. The copy avoids reading a byte buffer through
// a uint16_t pointer. The buffer must hold at least 2 x count bytes; anything after them, such as
// a guard byte, is ignored.
std::vector<uint16_t> asU16(const std::vector<uint8_t>& bytes, size_t count) {
    std::vector<uint16_t> values(count);
    std::memcpy(values.data(), bytes.data(), count * sizeof(uint16_t));
    return values;
}

// ---- packed layouts ----------------------------------------------------------

// One packed group through every way out: the unpacker, the scaled 16-bit
// codes and the grey codes.
struct PackedGroupCase {
    const char* name;
    std::vector<uint8_t> group;
    int width;  // pixels the group carries
    // Plain sample values without scaling. In the RAW10 group the fifth byte holds the low two
    // bits of the four pixels, first pixel lowest: 0xE4 is 11 10 01 00, so pixel 1 is 0x34 x 4 + 1
    // = 209. In the RAW12 group the low half of the third byte belongs to the first pixel, so AB
    // CD EF gives ABF and CDE.
    std::vector<uint16_t> unpacked;
    int wideCode;  // writes the scaled 16-bit values
    // The sample moved up to fill 16 bits: RAW10 by six bits (209 x 64 = 13376), RAW12 by four
    // (0xABF becomes 0xABF0).
    std::vector<uint16_t> wide;
    int greyCode;  // writes the high bytes as grey RGB
    // One value per pixel, the top eight bits of the sample. In both layouts that is the pixel's
    // own byte in the group, so the shared low-bits byte plays no part. The test expects the value
    // in all three channels.
    std::vector<uint8_t> grey;
};

TEST(PixelFormatPacked, OneGroupUnpacksScalesAndReduces) {
    const std::vector<PackedGroupCase> cases = {
        {"RAW10",
         {0x12, 0x34, 0x56, 0x78, 0xE4},
         4,
         {72, 209, 346, 483},
         kRaw10To16,
         {4608, 13376, 22144, 30912},
         kRaw10Mono,
         {0x12, 0x34, 0x56, 0x78}},
        {"RAW12", {0xAB, 0xCD, 0xEF}, 2, {0xABF, 0xCDE}, kRaw12To16, {0xABF0, 0xCDE0}, kRaw12Mono, {0xAB, 0xCD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Picks between the RAW10 and RAW12 entry points for the calls below; the table itself has
        // no separate field for the layout.
        const bool raw10 = c.wideCode == kRaw10To16;
        std::vector<uint16_t> unpacked(c.width);
        EXPECT_EQ(0, raw10 ? ImgProc::decodeCsiRaw10(c.group.data(), unpacked.data(), c.width, 1)
                           : ImgProc::decodeCsiRaw12(c.group.data(), unpacked.data(), c.width, 1));
        EXPECT_EQ(c.unpacked, unpacked);

        // Starts empty, so the type, size and contents checked below can come only from the parse
        // call.
        cv::Mat parsed;
        EXPECT_EQ(0, raw10 ? ImgProc::parseCsiRaw10(c.group.data(), parsed, c.width, 1)
                           : ImgProc::parseCsiRaw12(c.group.data(), parsed, c.width, 1));
        // Stops the test on a wrong type, because the iterators on the next line read the elements
        // as uint16_t and are valid only for that type.
        ASSERT_EQ(CV_16UC1, parsed.type());
        EXPECT_EQ(c.wide, std::vector<uint16_t>(parsed.begin<uint16_t>(), parsed.end<uint16_t>()));

        // Two bytes per pixel and one guard byte: 9 bytes for the RAW10 group, of which asU16
        // reads the first 8 and the last must keep its fill.
        std::vector<uint8_t> wide(c.width * sizeof(uint16_t) + 1, kUntouched);
        EXPECT_EQ(0, convert(c.group.data(), wide.data(), c.width, 1, c.wideCode));
        EXPECT_EQ(c.wide, asU16(wide, c.width));
        EXPECT_EQ(kUntouched, wide.back()) << "wrote past width x height values";

        std::vector<uint8_t> rgb(c.width * 3 + 1, kUntouched);
        EXPECT_EQ(0, convert(c.group.data(), rgb.data(), c.width, 1, c.greyCode));
        for (int k = 0; k < c.width; ++k) {
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(c.grey[k], rgb[3 * k + ch]) << "pixel " << k;
        }
        EXPECT_EQ(kUntouched, rgb.back());
    }
}

// Several rows of several groups: rows follow each other without gaps and
// every pixel comes back where it was.
TEST(PixelFormatPacked, WholeImagesRoundTrip) {
    // Width 12 is a multiple of both group sizes, 4 pixels for RAW10 and 2 for RAW12. A row is
    // then three RAW10 groups in 15 bytes or six RAW12 groups in 18 bytes, and the five rows make
    // 75 and 90 bytes.
    constexpr int kWidth = 12, kHeight = 5;
    const auto values10 = randomValues(kWidth * kHeight, 10, 1);
    const auto values12 = randomValues(kWidth * kHeight, 12, 2);
    const auto packed10 = vxtest::packRaw10(values10);
    const auto packed12 = vxtest::packRaw12(values12);
    // Checks the test's own packer first. With a wrong length, the decoders below could read past
    // the packed data.
    ASSERT_EQ(size_t{kWidth * 5 / 4 * kHeight}, packed10.size());
    ASSERT_EQ(size_t{kWidth * 3 / 2 * kHeight}, packed12.size());

    std::vector<uint16_t> out(kWidth * kHeight);
    ASSERT_EQ(0, ImgProc::decodeCsiRaw10(packed10.data(), out.data(), kWidth, kHeight));
    EXPECT_EQ(values10, out);
    ASSERT_EQ(0, ImgProc::decodeCsiRaw12(packed12.data(), out.data(), kWidth, kHeight));
    EXPECT_EQ(values12, out);
}

// A width the packing cannot hold is refused by every entry point, and
// nothing is written.
TEST(PixelFormatPacked, WidthsThePackingCannotHoldAreRefused) {
    const std::vector<uint8_t> packed(64, 0x5A);
    std::vector<uint16_t> out(64, 0xBEEF);
    // RAW10 needs a width divisible by 4 and RAW12 an even one. Widths 6 and 5 break these rules,
    // while the buffers are large enough, so the width alone is the reason for the refusal.
    EXPECT_EQ(-1, ImgProc::decodeCsiRaw10(packed.data(), out.data(), 6, 2));
    EXPECT_EQ(-1, ImgProc::decodeCsiRaw12(packed.data(), out.data(), 5, 2));
    EXPECT_EQ(std::vector<uint16_t>(64, 0xBEEF), out);

    // A small image of another type and a known value: if the parser allocated its output before
    // checking the width, the type would change or the 7 would be lost.
    cv::Mat parsed(1, 1, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(-1, ImgProc::parseCsiRaw10(packed.data(), parsed, 6, 2));
    EXPECT_EQ(-1, ImgProc::parseCsiRaw12(packed.data(), parsed, 5, 2));
    EXPECT_EQ(CV_8UC1, parsed.type());
    EXPECT_EQ(7, parsed.at<uint8_t>(0, 0));

    struct Refusal {
        int width;
        std::vector<int> codes;
    };
    const std::vector<Refusal> refusals = {
        {6, {kRaw10To16, kRaw10Mono, kRaw10BayerGb, kRaw10BayerBg, kRaw10BayerGr, kRaw10BayerRg}},
        {5, {kRaw12To16, kRaw12Mono, kRaw12BayerGb, kRaw12BayerBg, kRaw12BayerGr, kRaw12BayerRg}},
    };
    for (const auto& r : refusals) {
        for (int code : r.codes) {
            // Three bytes per pixel for four rows. That is room for the RGB codes and more than
            // the two bytes per pixel of the 16-bit codes, so a conversion that went ahead by
            // mistake would change this buffer and not memory beside it.
            std::vector<uint8_t> destination(r.width * 4 * 3, kUntouched);
            EXPECT_EQ(-1, convert(packed.data(), destination.data(), r.width, 4, code)) << "code " << code;
            EXPECT_EQ(std::vector<uint8_t>(destination.size(), kUntouched), destination) << "code " << code;
        }
    }
}

// ---- XYZ48 -------------------------------------------------------------------

struct Xyz48Case {
    const char* name;
    // One source pixel, three signed 16-bit values in a row. Each output coordinate is value x
    // scale + 0.5, for example 4 x 0.25 + 0.5 = 1.5.
    int16_t x, y, z;
    float scale;
    // The z result cut toward zero and kept in 16 bits: 1000.5 gives 1000, -2.5 gives -2. A result
    // of 60000 does not fit int16_t and is stored by its low 16 bits, which read as 60000 - 65536
    // = -5536.
    int16_t depth;
    QX_VECT_3F point;
};

TEST(PixelFormatXyz48, DepthAndPointsOfOnePixel) {
    const std::vector<Xyz48Case> cases = {
        {"half added to every coordinate", 10, -20, 1000, 1.0f, 1000, {10.5f, -19.5f, 1000.5f}},
        {"negative depth truncates toward zero", 0, 0, -3, 1.0f, -2, {0.5f, 0.5f, -2.5f}},
        {"quarter scale", 4, -4, 3, 0.25f, 1, {1.5f, -0.5f, 1.25f}},
        {"lower 16 bits of a depth past 32767", 0, 0, 30000, 2.0f, static_cast<int16_t>(60000), {0.5f, 0.5f, 60000.5f}},
        // z x scale is a hair above -4096.5: one fused multiply-add keeps the
        // hair (-4095.99976 truncates to -4095); a rounded product would
        // land on -4096.5 and the sum on -4096.
        {"one fused multiply-add", 0, 0, -20331, 0x1.9ca6f6p-3f, -4095, {0.5f, 0.5f, -4095.99976f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pixel in the middle of three, so a stray index shows.
        const std::vector<int16_t> xyz = {1, 1, 1, c.x, c.y, c.z, 1, 1, 1};
        std::vector<int16_t> depth(3, 0);
        std::vector<QX_VECT_3F> points(3);
        ImgProc::parseXYZ48(xyz.data(), depth.data(), points.data(), 3, 1, c.scale);
        // This exact comparison is what tells a fused multiply-add from a rounded product.
        // EXPECT_FLOAT_EQ accepts a difference of up to 4 units in the last place, and -4095.99976
        // and -4096 are closer together than that.
        EXPECT_EQ(c.depth, depth[1]);
        EXPECT_FLOAT_EQ(c.point.x, points[1].x);
        EXPECT_FLOAT_EQ(c.point.y, points[1].y);
        EXPECT_FLOAT_EQ(c.point.z, points[1].z);
        // The first pixel has z = 1, so its depth is the cut value of scale + 0.5: 1 at scale 1, 0
        // at 0.25 and 2 at 2. It shows that pixels before the middle one are converted with the
        // same scale.
        EXPECT_EQ(static_cast<int16_t>(std::trunc(1 * c.scale + 0.5f)), depth[0]);
    }
}

// ---- byte codes --------------------------------------------------------------

TEST(PixelFormatBytes, BgrAndMonoPixels) {
    const std::vector<uint8_t> bgr = {1, 2, 3, 250, 0, 9};
    const std::vector<uint8_t> mono = {7, 200};
    const std::vector<uint8_t> swapped = {3, 2, 1, 9, 0, 250};
    const std::vector<uint8_t> grey = {7, 7, 7, 200, 200, 200};

    // Two RGB pixels and a guard byte. The buffer is used again for the grey case, where all six
    // bytes differ from the swapped ones, so an old result cannot pass for a new one.
    std::vector<uint8_t> out(7, kUntouched);
    EXPECT_EQ(0, convert(bgr.data(), out.data(), 2, 1, kBgr));
    EXPECT_EQ(swapped, std::vector<uint8_t>(out.begin(), out.begin() + 6));
    EXPECT_EQ(kUntouched, out.back());
    // The same two grey bytes go in as one column of two rows here and as one row of two columns
    // below. Both give the same output, since rows follow each other without padding.
    EXPECT_EQ(0, convert(mono.data(), out.data(), 1, 2, kMono));
    EXPECT_EQ(grey, std::vector<uint8_t>(out.begin(), out.begin() + 6));

    std::vector<uint8_t> direct(6);
    ImgProc::BGRToRGB(bgr.data(), 2, 1, direct.data());
    EXPECT_EQ(swapped, direct);
    ImgProc::monoToRGB(mono.data(), 2, 1, direct.data());
    EXPECT_EQ(grey, direct);

    // Nothing to convert: nothing written, success.
    std::vector<uint8_t> untouched(6, kUntouched);
    // A zero width or height counts as success for 8-bit, YUV, Bayer and packed codes alike,
    // unlike a negative size, which is refused with -1. Callers can therefore pass an empty frame
    // without treating the result as an error.
    for (int code : {kBgr, kMono, kYuyv, kBayerGb, kRaw10Mono}) {
        EXPECT_EQ(0, convert(bgr.data(), untouched.data(), 0, 4, code)) << "code " << code;
        EXPECT_EQ(0, convert(bgr.data(), untouched.data(), 4, 0, code)) << "code " << code;
    }
    EXPECT_EQ(std::vector<uint8_t>(6, kUntouched), untouched);
}

// Every second pixel of every second row, the last column or row standing
// in where that index runs past the image.
TEST(PixelFormatBytes, HalfSizeCopyTakesEverySecondPixel) {
    constexpr int kWidth = 3, kHeight = 3;
    std::vector<uint8_t> source(kWidth * kHeight * 3);
    // Every byte equals its own index, 0 to 26, so an output byte names the row, column and
    // channel it was taken from.
    for (size_t k = 0; k < source.size(); ++k) source[k] = static_cast<uint8_t>(k);
    const auto pixel = [&](int row, int col) {
        const auto* p = &source[(row * kWidth + col) * 3];
        return std::vector<uint8_t>(p, p + 3);
    };
    // 3 x 1.0 = 3 columns (0, 2, then 4 past the edge: 2), 3 x 0.5 = 1 row.
    std::vector<uint8_t> out(3 * 3 + 1, kUntouched);
    ImgProc::lrgbtosrgb(source.data(), out.data(), kWidth, kHeight, 1.0f, 0.5f);
    std::vector<uint8_t> want;
    // Expected bytes are 0 1 2, 6 7 8 and 6 7 8 again. The height 3 x 0.5 = 1.5 is cut to one row,
    // so only row 0 of the source is used.
    for (int col : {0, 2, 2}) {
        const auto p = pixel(0, col);
        want.insert(want.end(), p.begin(), p.end());
    }
    EXPECT_EQ(want, std::vector<uint8_t>(out.begin(), out.end() - 1));
    EXPECT_EQ(kUntouched, out.back());
}

// ---- OpenCV conversions -------------------------------------------------------

struct OpenCvCase {
    int code;
    int cvCode;
    // Tells the test which source buffer to pass and which unpacked image to give OpenCV as
    // reference. The two packed kinds use an 8-bit reference because their codes demosaic only the
    // high bytes.
    enum Source { Yuv, Bayer8, Raw10, Raw12 } source;
};

// The YUV and demosaic codes give what OpenCV's own conversion gives for
// the same synthetic image; the packed Bayer codes demosaic the high bytes.
TEST(PixelFormatOpenCv, CodesAgreeWithOpenCvConversions) {
    // Width 8 suits every source at once: even for the YUV pairs and RAW12, a multiple of 4 for
    // RAW10. Changing it to a width that breaks one of these would make the matching codes return
    // -1.
    constexpr int kWidth = 8, kHeight = 6;
    const std::vector<OpenCvCase> cases = {
        {kYuyv, cv::COLOR_YUV2RGB_YUYV, OpenCvCase::Yuv},
        {kYvyu, cv::COLOR_YUV2RGB_YVYU, OpenCvCase::Yuv},
        {kBayerGb, cv::COLOR_BayerGB2RGB, OpenCvCase::Bayer8},
        {kBayerBg, cv::COLOR_BayerBG2RGB, OpenCvCase::Bayer8},
        {kBayerGr, cv::COLOR_BayerGR2RGB, OpenCvCase::Bayer8},
        {kBayerRg, cv::COLOR_BayerRG2RGB, OpenCvCase::Bayer8},
        {kRaw10Mono, cv::COLOR_GRAY2RGB, OpenCvCase::Raw10},
        {kRaw10BayerGb, cv::COLOR_BayerGB2RGB, OpenCvCase::Raw10},
        {kRaw10BayerBg, cv::COLOR_BayerBG2RGB, OpenCvCase::Raw10},
        {kRaw10BayerGr, cv::COLOR_BayerGR2RGB, OpenCvCase::Raw10},
        {kRaw10BayerRg, cv::COLOR_BayerRG2RGB, OpenCvCase::Raw10},
        {kRaw12Mono, cv::COLOR_GRAY2RGB, OpenCvCase::Raw12},
        {kRaw12BayerGb, cv::COLOR_BayerGB2RGB, OpenCvCase::Raw12},
        {kRaw12BayerBg, cv::COLOR_BayerBG2RGB, OpenCvCase::Raw12},
        {kRaw12BayerGr, cv::COLOR_BayerGR2RGB, OpenCvCase::Raw12},
        {kRaw12BayerRg, cv::COLOR_BayerRG2RGB, OpenCvCase::Raw12},
    };
    // YUYV and YVYU take two bytes per pixel, hence twice the count used for the Bayer image. Each
    // data set has its own seed, so mixing up two sources would show.
    const auto yuv = randomBytes(kWidth * kHeight * 2, 3);
    const auto bayer = randomBytes(kWidth * kHeight, 4);
    const auto values10 = randomValues(kWidth * kHeight, 10, 5);
    const auto values12 = randomValues(kWidth * kHeight, 12, 6);
    const auto packed10 = vxtest::packRaw10(values10);
    const auto packed12 = vxtest::packRaw12(values12);
    cv::Mat high10(kHeight, kWidth, CV_8UC1), high12(kHeight, kWidth, CV_8UC1);
    for (int k = 0; k < kWidth * kHeight; ++k) {
        // Drops the low two bits of a 10-bit sample and, on the next line, the low four of a
        // 12-bit one: 346 >> 2 is 86 (0x56), and 0xABF >> 4 is 0xAB.
        high10.at<uint8_t>(k / kWidth, k % kWidth) = static_cast<uint8_t>(values10[k] >> 2);
        high12.at<uint8_t>(k / kWidth, k % kWidth) = static_cast<uint8_t>(values12[k] >> 4);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        const void* source = nullptr;
        cv::Mat reference;
        switch (c.source) {
        case OpenCvCase::Yuv:
            source = yuv.data();
            // The Mat only wraps the vector's memory without copying, so the vector must outlive
            // it. Its constructor takes a non-const pointer, hence the cast; cv::cvtColor uses the
            // Mat as input only.
            reference = cv::Mat(kHeight, kWidth, CV_8UC2, const_cast<uint8_t*>(yuv.data()));
            break;
        case OpenCvCase::Bayer8:
            source = bayer.data();
            reference = cv::Mat(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(bayer.data()));
            break;
        case OpenCvCase::Raw10:
            source = packed10.data();
            reference = high10;
            break;
        case OpenCvCase::Raw12:
            source = packed12.data();
            reference = high12;
            break;
        }
        cv::Mat want;
        cv::cvtColor(reference, want, c.cvCode);
        std::vector<uint8_t> out(kWidth * kHeight * 3, kUntouched);
        ASSERT_EQ(0, convert(source, out.data(), kWidth, kHeight, c.code));
        // The range from datastart to dataend is the whole pixel block, which has no row padding
        // in a Mat that OpenCV has just allocated. Comparing vectors also checks the length, 8 x 6
        // x 3 = 144 bytes.
        EXPECT_EQ(std::vector<uint8_t>(want.datastart, want.dataend), out);
    }
}

// Images OpenCV would convert into nonsense or refuse by throwing come back
// as -1 with the destination as it was; a tiny Bayer image is still an
// image (OpenCV fills it) and does not throw either.
TEST(PixelFormatOpenCv, ImagesTheCodesCannotConvert) {
    const std::vector<uint8_t> source(64, 0x33);
    struct Refusal {
        const char* name;
        int code, width, height;
    };
    const std::vector<Refusal> refusals = {
        {"code past the last", 22, 2, 2}, {"negative code", -1, 2, 2},         {"odd-width YUYV", kYuyv, 3, 2},
        {"odd-width YVYU", kYvyu, 5, 1},  {"negative width", kBayerGb, -2, 2}, {"negative height", kBgr, 2, -2},
    };
    for (const auto& r : refusals) {
        std::vector<uint8_t> destination(48, kUntouched);
        // Starts at the success value, so a call that throws before assigning fails the check for
        // -1 as well.
        int result = 0;
        EXPECT_NO_THROW(result = convert(source.data(), destination.data(), r.width, r.height, r.code)) << r.name;
        EXPECT_EQ(-1, result) << r.name;
        EXPECT_EQ(std::vector<uint8_t>(48, kUntouched), destination) << r.name;
    }
    for (int code : {kBayerGb, kBayerBg, kBayerGr, kBayerRg, kRaw10BayerGb}) {
        std::vector<uint8_t> destination(4 * 3, kUntouched);
        // The smallest width each code can take: one pixel for plain Bayer, one whole group of
        // four for RAW10. Only the absence of an exception is checked, not the result or the
        // pixels.
        const int width = code == kRaw10BayerGb ? 4 : 1;
        EXPECT_NO_THROW(convert(source.data(), destination.data(), width, 1, code)) << "code " << code;
    }
}

// A refusal writes one line to the viewer log, at debug level.
TEST(PixelFormatOpenCv, RefusalsWriteOneLogLine) {
    // Declared first so that the directory outlives the log file written inside it.
    vxtest::TempDir dir("vx-pixfmt-log");
    const std::string path = dir.file("viewer.log");
    liborvantis::log_to_file(QX_LOG_SEVERITY_DEBUG, path.c_str());
    const std::vector<uint8_t> source(16, 0);
    std::vector<uint8_t> destination(48, 0);
    // 22 is the first number after the last code. The first check is for the result, and the log
    // text must later name this code.
    EXPECT_EQ(-1, convert(source.data(), destination.data(), 2, 2, 22));
    // A 16-bit image is not a compressed stream OpenCV can read.
    EXPECT_EQ(-1, convert(source.data(), destination.data(), 2, 2, kCompressed, 16));
    // The log target is set through a free-standing call and would otherwise stay in force for the
    // tests that run after this one. The checks before it are all EXPECT, which do not leave the
    // function, so a failed check cannot skip the reset.
    liborvantis::reset_logger();

    const std::string text = dir.read("viewer.log");
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    // Two refused calls, one line each. An extra message from either call, or a missing one,
    // changes the count.
    EXPECT_EQ(2u, lines) << text;
    EXPECT_NE(std::string::npos, text.find("DEBUG")) << text;
    EXPECT_NE(std::string::npos, text.find("code 22")) << text;
}

// ---- compressed images ---------------------------------------------------------

// A stream the decoder reads into exactly width x height pixels is copied
// in the decoder's order (B, G, R); any other stream or size is refused and
// leaves the destination alone.
TEST(PixelFormatCompressed, DecodedImagesOfTheFrameSize) {
    constexpr int kWidth = 16, kHeight = 8;
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    cv::randu(image, 0, 256);
    for (const char* ext : {".png", ".jpg"}) {
        SCOPED_TRACE(ext);
        std::vector<uint8_t> stream;
        ASSERT_TRUE(cv::imencode(ext, image, stream));
        // The reference is OpenCV's own decoding and not the original image, because JPEG is lossy
        // and its pixels differ from what was encoded. IMREAD_COLOR gives three channels in the
        // order B, G, R.
        const cv::Mat decoded = cv::imdecode(stream, cv::IMREAD_COLOR);

        std::vector<uint8_t> out(kWidth * kHeight * 3 + 1, kUntouched);
        ASSERT_EQ(0, convert(stream.data(), out.data(), kWidth, kHeight, kCompressed, static_cast<int>(stream.size())));
        EXPECT_EQ(std::vector<uint8_t>(decoded.datastart, decoded.dataend),
                  std::vector<uint8_t>(out.begin(), out.end() - 1));
        EXPECT_EQ(kUntouched, out.back());

        struct Refusal {
            const char* name;
            int width, height, size;
        };
        const std::vector<Refusal> refusals = {
            {"narrower frame", kWidth / 2, kHeight, static_cast<int>(stream.size())},
            {"taller frame", kWidth, kHeight * 2, static_cast<int>(stream.size())},
            {"cut stream", kWidth, kHeight, static_cast<int>(stream.size()) / 4},
            {"no stream", kWidth, kHeight, 0},
        };
        for (const auto& r : refusals) {
            // Twice the frame's size, because the taller frame asks for 16 x 16 x 3 = 768 bytes. A
            // mistaken copy at any of the listed sizes would stay inside the buffer and be seen.
            std::vector<uint8_t> untouched(kWidth * kHeight * 2 * 3, kUntouched);
            EXPECT_EQ(-1, convert(stream.data(), untouched.data(), r.width, r.height, kCompressed, r.size)) << r.name;
            EXPECT_EQ(std::vector<uint8_t>(untouched.size(), kUntouched), untouched) << r.name;
        }
    }
    // The PNG is lossless: the copy is the original image.
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", image, png));
    std::vector<uint8_t> out(kWidth * kHeight * 3);
    ASSERT_EQ(0, convert(png.data(), out.data(), kWidth, kHeight, kCompressed, static_cast<int>(png.size())));
    // Equality with the source image also shows that no channel swap takes place here, in contrast
    // to the plain BGR code, which delivers R, G, B.
    EXPECT_EQ(std::vector<uint8_t>(image.datastart, image.dataend), out);
}

// ---- depth ---------------------------------------------------------------------

// The depth code colours by the scheme it is given, as the depth renderer
// itself does, and passes the depth scale through.
TEST(PixelFormatDepth, DepthCodeRendersByScheme) {
    constexpr int kWidth = 16, kHeight = 4;
    std::vector<uint16_t> depth(kWidth * kHeight);
    // Every seventh pixel, starting with the first, has no depth (0). The others rise from 540 at
    // k = 1 to 2980 at k = 62, so the image has both holes and a spread of values to colour.
    for (size_t k = 0; k < depth.size(); ++k) depth[k] = static_cast<uint16_t>(k % 7 == 0 ? 0 : 500 + 40 * k);
    constexpr float kScale = 0.25f;
    // Besides 0 to 3 the list has 7, to check that both routes treat a number outside that run
    // alike. The test does not fix which colours any scheme gives.
    for (int scheme : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE("scheme " + std::to_string(scheme));
        std::vector<uint8_t> viaCode(kWidth * kHeight * 3, kUntouched);
        std::vector<uint8_t> direct(kWidth * kHeight * 3, kUntouched);
        ASSERT_EQ(0, ImgProc::cvtColor(depth.data(), viaCode.data(), kWidth, kHeight, kDepthRender, 0, scheme, kScale));
        ASSERT_EQ(0, ImgProc::depth_image_render(depth.data(), direct.data(), kWidth, kHeight, scheme, kScale));
        EXPECT_EQ(direct, viaCode);
        // Without this check, two calls that both returned 0 and wrote nothing would leave equal
        // buffers and pass the comparison above.
        EXPECT_NE(std::vector<uint8_t>(direct.size(), kUntouched), viaCode);
    }
}

}  // namespace
