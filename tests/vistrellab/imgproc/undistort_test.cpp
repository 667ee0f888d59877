// Lens undistortion: argument checks, the table cache, the lens tables and
// the sampling kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "QXApi.h"
#include "imgproc/QXUndistortImage.h"

using orvantis::globalImageUndistortManager;
using orvantis::ImageUndistortInfo;
using orvantis::kLensFisheye;
using orvantis::kLensStandard;

namespace {

using Distortion = std::array<float, 12>;

// Unequal even to itself: as a coefficient it makes a cache key that matches nothing, and as a
// position it must sample to 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a calibration with a row-major 3 x 3 matrix without skew. Distortion defaults to all
// zeros, which means no distortion. The second copy takes its length from the struct's field, so
// Distortion must hold at least that many bytes.
QX_CAMERA_CALIB_INFO makeCalib(int32_t width, int32_t height, float fx, float fy, float cx, float cy,
                               const Distortion& distortion = {}) {
    QX_CAMERA_CALIB_INFO calib{};
    calib.intrinsicWidth = width;
    calib.intrinsicHeight = height;
    const float k[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    std::memcpy(calib.intrinsic.data, k, sizeof k);
    std::memcpy(calib.distortion, distortion.data(), sizeof calib.distortion);
    return calib;
}

QX_CAMERA_INTRINSIC makeIntrinsic(float fx, float fy, float cx, float cy) {
    return QX_CAMERA_INTRINSIC{{fx, 0, cx, 0, fy, cy, 0, 0, 1}};
}

// Wraps memory the caller owns and must keep alive; nothing is copied. The remaining fields, size
// among them, stay 0.
QX_IMAGE_DATA imageOf(void* buffer, int32_t width, int32_t height, int32_t pixelFormat) {
    QX_IMAGE_DATA image{};
    image.buffer = static_cast<uint8_t*>(buffer);
    image.width = width;
    image.height = height;
    image.pixelFormat = pixelFormat;
    return image;
}

// The table pair of a call, as the cache holds it.
orvantis::ImageUndistortMapperPtr tablesOf(const QX_CAMERA_CALIB_INFO& calib, int32_t srcWidth, int32_t srcHeight,
                                           const QX_CAMERA_INTRINSIC* newIntrinsic, int32_t dstWidth, int32_t dstHeight,
                                           uint32_t lensType) {
    // One byte stands behind images of whatever size is asked for. That holds only because the key
    // is made from sizes and calibration, not from pixels. A key the cache lacks is built here and
    // counted in builds().
    uint8_t pixel = 0;
    const QX_IMAGE_DATA src = imageOf(&pixel, srcWidth, srcHeight, QX_PIXEL_FORMAT_MONO);
    const QX_IMAGE_DATA dst = imageOf(&pixel, dstWidth, dstHeight, QX_PIXEL_FORMAT_MONO);
    return globalImageUndistortManager.acquire(orvantis::makeUndistortInfo(calib, src, newIntrinsic, dst, lensType));
}

// Samples one source at a list of positions (one destination row).
template <class T>
std::vector<T> sampleAt(const std::vector<T>& source, int32_t width, int32_t height, int32_t pixelFormat, int channels,
                        const std::vector<std::pair<float, float>>& positions) {
    std::vector<float> mapX, mapY;
    for (auto [x, y] : positions) {
        mapX.push_back(x);
        mapY.push_back(y);
    }
    // One element more than the row needs holds this value. If it changes, the kernel wrote beyond
    // the last pixel. It is removed before the samples are returned.
    const T sentinel = 0x5A;
    std::vector<T> out(positions.size() * channels + 1, sentinel);
    // The cast is there because the image struct has a non-const buffer; the source goes in as a
    // const image.
    const QX_IMAGE_DATA src = imageOf(const_cast<T*>(source.data()), width, height, pixelFormat);
    // As many pixels wide as there are positions and one row high, so sample i belongs to position
    // i. The format starts at 0 and remapImage has to copy it from the source.
    QX_IMAGE_DATA dst = imageOf(out.data(), static_cast<int32_t>(positions.size()), 1, 0);
    orvantis::remapImage(mapX.data(), mapY.data(), src, dst);
    EXPECT_EQ(dst.pixelFormat, pixelFormat);
    EXPECT_EQ(out.back(), sentinel) << "written past the destination";
    out.pop_back();
    return out;
}

}  // namespace

// ---- arguments ---------------------------------------------------------------

TEST(Undistort, ArgumentStatusesAndUntouchedDestination) {
    const QX_CAMERA_CALIB_INFO calib = makeCalib(64, 48, 60, 60, 32, 24);
    // Source and destination are filled with different values, so any pixel written by a refused
    // call is seen.
    std::vector<uint8_t> srcPixels(64 * 48, 7);
    std::vector<uint8_t> dstPixels(64 * 48, 9);
    // Tells which single pointer is null in a case: a struct pointer passed to the call, or the
    // buffer inside an otherwise valid image.
    enum Null { kNone, kCalib, kSrc, kDst, kSrcPixels, kDstPixels };
    struct Case {
        const char* name;
        Null null;
        int32_t srcWidth, srcHeight, dstWidth, dstHeight;
        uint32_t lens;
        int32_t pixelFormat;
        QX_STATUS expected;
    };
    const int32_t mono = QX_PIXEL_FORMAT_MONO;
    // Each row breaks one thing, except "null pixels before a bad size". That one also has a
    // source width of 0 and lens model 2, and still expects the null pointer status, which fixes
    // the order of the checks: pointers first, then sizes and lens model.
    const Case cases[] = {
        {"null calibration", kCalib, 64, 48, 64, 48, kLensStandard, mono, QX_ERR_NULL_POINTER},
        {"null source", kSrc, 64, 48, 64, 48, kLensStandard, mono, QX_ERR_NULL_POINTER},
        {"null destination", kDst, 64, 48, 64, 48, kLensStandard, mono, QX_ERR_NULL_POINTER},
        {"null source pixels", kSrcPixels, 64, 48, 64, 48, kLensStandard, mono, QX_ERR_NULL_POINTER},
        {"null destination pixels", kDstPixels, 64, 48, 64, 48, kLensStandard, mono, QX_ERR_NULL_POINTER},
        {"null pixels before a bad size", kDstPixels, 0, 48, 64, 48, 2, mono, QX_ERR_NULL_POINTER},
        {"source 0 x 48", kNone, 0, 48, 64, 48, kLensStandard, mono, QX_ERR_INVALID_PARAMETER},
        {"source 64 x -1", kNone, 64, -1, 64, 48, kLensStandard, mono, QX_ERR_INVALID_PARAMETER},
        {"destination 0 wide", kNone, 64, 48, 0, 48, kLensFisheye, mono, QX_ERR_INVALID_PARAMETER},
        {"destination 0 high", kNone, 64, 48, 64, 0, kLensStandard, mono, QX_ERR_INVALID_PARAMETER},
        {"lens model 2", kNone, 64, 48, 64, 48, 2, mono, QX_ERR_INVALID_PARAMETER},
        {"YUYV source", kNone, 64, 48, 64, 48, kLensStandard, QX_PIXEL_FORMAT_YUYV, QX_ERR_INVALID_PARAMETER},
        {"Bayer source", kNone, 64, 48, 64, 48, kLensStandard, QX_PIXEL_FORMAT_BAYER8RG, QX_ERR_INVALID_PARAMETER},
        {"XYZ source", kNone, 64, 48, 64, 48, kLensStandard, QX_PIXEL_FORMAT_XYZ48, QX_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QX_IMAGE_DATA src = imageOf(srcPixels.data(), c.srcWidth, c.srcHeight, c.pixelFormat);
        QX_IMAGE_DATA dst = imageOf(dstPixels.data(), c.dstWidth, c.dstHeight, QX_PIXEL_FORMAT_RGB);
        if (c.null == kSrcPixels) src.buffer = nullptr;
        if (c.null == kDstPixels) dst.buffer = nullptr;
        EXPECT_EQ(QXUndistortImage(c.null == kCalib ? nullptr : &calib, c.null == kSrc ? nullptr : &src, nullptr,
                                   c.null == kDst ? nullptr : &dst, c.lens),
                  c.expected);
        // The destination format is set to RGB, which no case uses for its source, so a refused
        // call that already copied the source format would be caught.
        EXPECT_EQ(dst.pixelFormat, QX_PIXEL_FORMAT_RGB);
        EXPECT_EQ(dstPixels, std::vector<uint8_t>(64 * 48, 9));
    }
}

// Both switching on and switching off are refused, so callers get the same status whatever they
// ask for.
TEST(Undistort, AccelerationIsNeverPermitted) {
    EXPECT_EQ(QXImageProcesAcceEnable(true), QX_ERR_NOT_PERMITTED);
    EXPECT_EQ(QXImageProcesAcceEnable(false), QX_ERR_NOT_PERMITTED);
}

TEST(Undistort, TablesTooLargeToExistGiveOutOfMemoryAndLeaveTheCache) {
    // (2^31 - 1)^2 entries: no table can hold them, and a 32-bit size would
    // have wrapped to one entry.
    const QX_CAMERA_CALIB_INFO calib = makeCalib(640, 480, 500, 500, 320.125f, 240, {});
    // The source is small and valid and the destination has a single byte behind it, so the call
    // has to fail before it writes a pixel. The entry count is 2^62 - 2^32 + 1, whose low 32 bits
    // are 1: a wrapped size would pass as a tiny allocation.
    uint8_t srcPixels[4] = {};
    uint8_t dstPixel = 0;
    const QX_IMAGE_DATA src = imageOf(srcPixels, 2, 2, QX_PIXEL_FORMAT_MONO);
    QX_IMAGE_DATA dst = imageOf(&dstPixel, INT32_MAX, INT32_MAX, QX_PIXEL_FORMAT_MONO);
    // The cache is global and may hold pairs from other tests, so the counts are compared with
    // their values before the calls. A failed build must add neither a build nor an entry, for
    // either lens model.
    const uint64_t builds = globalImageUndistortManager.builds();
    const std::size_t held = globalImageUndistortManager.size();
    EXPECT_EQ(QXUndistortImage(&calib, &src, nullptr, &dst, kLensStandard), QX_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(QXUndistortImage(&calib, &src, nullptr, &dst, kLensFisheye), QX_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(globalImageUndistortManager.builds(), builds);
    EXPECT_EQ(globalImageUndistortManager.size(), held);
}

// ---- the table cache -----------------------------------------------------------

TEST(UndistortCache, BuildsOncePerKeyAndFindsEarlierKeysWithoutRebuilding) {
    const QX_CAMERA_CALIB_INFO calib =
        makeCalib(64, 48, 61, 59, 31.5f, 23.25f, {-0.2f, 0.05f, 0.001f, -0.002f, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> srcPixels(64 * 48);
    for (std::size_t i = 0; i < srcPixels.size(); ++i) srcPixels[i] = static_cast<uint8_t>(i * 7 + i / 64);
    const QX_IMAGE_DATA src = imageOf(srcPixels.data(), 64, 48, QX_PIXEL_FORMAT_MONO);

    // Each call writes into new memory, so equal results come from equal tables and not from
    // pixels left by an earlier call. Only the destination size varies, which is enough to change
    // the key.
    auto undistort = [&](int32_t width, int32_t height) {
        std::vector<uint8_t> out(static_cast<std::size_t>(width) * height);
        QX_IMAGE_DATA dst = imageOf(out.data(), width, height, 0);
        EXPECT_EQ(QXUndistortImage(&calib, &src, nullptr, &dst, kLensStandard), QX_SUCCESS);
        return out;
    };
    // Counted from here because other tests share the cache. The first call adds 1 only if no
    // earlier test in the process has used this calibration and size.
    const uint64_t start = globalImageUndistortManager.builds();
    const std::vector<uint8_t> first = undistort(64, 48);
    EXPECT_EQ(globalImageUndistortManager.builds(), start + 1);
    EXPECT_EQ(undistort(64, 48), first);
    EXPECT_EQ(globalImageUndistortManager.builds(), start + 1);

    const std::vector<uint8_t> smaller = undistort(32, 24);
    EXPECT_EQ(globalImageUndistortManager.builds(), start + 2);
    EXPECT_EQ(undistort(32, 24), smaller);
    EXPECT_EQ(globalImageUndistortManager.builds(), start + 2);

    // Back to the first key: found among the earlier pairs, not the current one.
    EXPECT_EQ(undistort(64, 48), first);
    EXPECT_EQ(globalImageUndistortManager.builds(), start + 2);
}

TEST(UndistortCache, EveryPartOfTheKeyTellsPairsApart) {
    const QX_CAMERA_CALIB_INFO base = makeCalib(80, 60, 70, 71, 40.5f, 29.75f);
    // Equal to the intrinsic that is derived when none is given, since the destination is as wide
    // as the calibration. The key stores the resulting values, not whether they were given, so
    // both calls share one pair.
    const QX_CAMERA_INTRINSIC derived = makeIntrinsic(70, 71, 40.5f, 29.75f);  // 80 / 80 = 1
    const QX_CAMERA_INTRINSIC other = makeIntrinsic(70, 71, 40, 29.75f);
    struct Variant {
        const char* name;
        QX_CAMERA_CALIB_INFO calib;
        int32_t srcWidth;
        const QX_CAMERA_INTRINSIC* newIntrinsic;
        int32_t dstHeight;
        uint32_t lens;
        uint64_t newBuilds;  // on the first call after the previous variant
    };
    // Applies one change to a copy, so each variant differs from the base in a single field and
    // the base itself stays intact.
    auto with = [&](auto change) {
        QX_CAMERA_CALIB_INFO calib = base;
        change(calib);
        return calib;
    };
    // The order matters, since the rows that expect 0 builds rely on earlier ones. Between "first
    // key" and "first key again" seven other pairs are built, so the cache must keep at least
    // eight for the last of these to hold. The NaN key is built twice because NaN equals nothing,
    // itself included, so its lookup misses each time.
    const Variant variants[] = {
        {"first key", base, 80, nullptr, 60, kLensStandard, 1},
        {"the derived intrinsic given", base, 80, &derived, 60, kLensStandard, 0},
        {"another new intrinsic", base, 80, &other, 60, kLensStandard, 1},
        {"fisheye", base, 80, nullptr, 60, kLensFisheye, 1},
        {"last coefficient", with([](auto& c) { c.distortion[11] = 1e-6f; }), 80, nullptr, 60, kLensStandard, 1},
        {"intrinsic element", with([](auto& c) { c.intrinsic.data[1] = 0.5f; }), 80, nullptr, 60, kLensStandard, 1},
        {"intrinsic height", with([](auto& c) { c.intrinsicHeight = 61; }), 80, nullptr, 60, kLensStandard, 1},
        {"source width", base, 79, nullptr, 60, kLensStandard, 1},
        {"destination height", base, 80, nullptr, 59, kLensStandard, 1},
        {"first key again", base, 80, nullptr, 60, kLensStandard, 0},
        {"a NaN coefficient", with([](auto& c) { c.distortion[4] = kNaN; }), 80, nullptr, 60, kLensStandard, 1},
        {"the NaN key again", with([](auto& c) { c.distortion[4] = kNaN; }), 80, nullptr, 60, kLensStandard, 1},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const uint64_t before = globalImageUndistortManager.builds();
        const auto tables = tablesOf(v.calib, v.srcWidth, 60, v.newIntrinsic, 80, v.dstHeight, v.lens);
        EXPECT_EQ(globalImageUndistortManager.builds(), before + v.newBuilds);
        // Tables have one entry per destination pixel, so 80 x 60 = 4800 here and 4720 for the
        // height 59. The source width of 79 changes the key but not the length.
        EXPECT_EQ(tables->mapX().size(), 80u * static_cast<std::size_t>(v.dstHeight));
    }
}

// ---- the lens tables ---------------------------------------------------------------

TEST(UndistortTables, NoDistortionAtTheCalibratedSizeIsTheIdentity) {
    // The new intrinsic repeats the calibration's own values and all sizes agree, so each pixel
    // goes out along a ray and comes back to where it started, up to float rounding.
    const QX_CAMERA_CALIB_INFO calib = makeCalib(640, 480, 525.5f, 524.25f, 319.75f, 241.125f);
    const QX_CAMERA_INTRINSIC own = makeIntrinsic(525.5f, 524.25f, 319.75f, 241.125f);
    const auto tables = tablesOf(calib, 640, 480, &own, 640, 480, kLensStandard);
    // The largest error of the whole table is collected first, which leaves one check instead of
    // two for each of 307200 pixels.
    float worst = 0;
    for (int v = 0; v < 480; ++v) {
        for (int u = 0; u < 640; ++u) {
            const std::size_t i = static_cast<std::size_t>(v) * 640 + u;
            worst = std::max({worst, std::abs(tables->mapX()[i] - u), std::abs(tables->mapY()[i] - v)});
        }
    }
    EXPECT_LE(worst, 1e-3f);

    // Through the call, every pixel but the last column and row comes out as
    // it went in, in every channel.
    std::vector<uint8_t> srcPixels(640 * 480 * 3);
    for (std::size_t i = 0; i < srcPixels.size(); ++i) srcPixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    std::vector<uint8_t> out(srcPixels.size());
    const QX_IMAGE_DATA src = imageOf(srcPixels.data(), 640, 480, QX_PIXEL_FORMAT_BGR);
    // Format 0 goes in and the source's BGR must come out, which also shows that three channels
    // were sampled.
    QX_IMAGE_DATA dst = imageOf(out.data(), 640, 480, 0);
    ASSERT_EQ(QXUndistortImage(&calib, &src, &own, &dst, kLensStandard), QX_SUCCESS);
    EXPECT_EQ(dst.pixelFormat, QX_PIXEL_FORMAT_BGR);
    int differing = 0;
    // The last row and column are left out because bilinear sampling needs a neighbour to the
    // right and below, and without one it gives 0. Elsewhere a map error of 1e-4 shifts an 8-bit
    // blend by at most about 0.03 per axis, so rounding restores the source value.
    for (int v = 0; v < 479; ++v) {
        for (int u = 0; u < 639 * 3; ++u) {
            const std::size_t i = static_cast<std::size_t>(v) * 640 * 3 + u;
            differing += out[i] != srcPixels[i];
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(UndistortTables, DerivedIntrinsicScalesByTheWidthRatioOnly) {
    // 1280 x 800 calibration, 640 x 480 destination: fx, cx, fy and cy all
    // halve (the height ratio 0.6 plays no part).
    const QX_CAMERA_CALIB_INFO calib = makeCalib(1280, 800, 1000, 990, 640, 400);
    uint8_t pixel = 0;
    const QX_IMAGE_DATA src = imageOf(&pixel, 1280, 800, QX_PIXEL_FORMAT_MONO);
    const QX_IMAGE_DATA dst = imageOf(&pixel, 640, 480, QX_PIXEL_FORMAT_MONO);
    // The ratio is 640 / 1280 = 0.5, which gives 500, 320, 495 and 200. By the height ratio, fy
    // and cy would have been 594 and 240.
    const ImageUndistortInfo key = orvantis::makeUndistortInfo(calib, src, nullptr, dst, kLensStandard);
    EXPECT_EQ(key.newIntrinsic, (std::array<float, 9>{500, 0, 320, 0, 495, 200, 0, 0, 1}));

    // Without distortion the destination is the source at half size in both
    // directions: (u, v) samples (2u, 2v).
    const auto tables = globalImageUndistortManager.acquire(key);
    // The rows 479 and 431 map to 958 and 862, beyond the 800 source rows. The tables keep such
    // positions unclipped; it is up to the sampling to clear them.
    for (auto [u, v] : {std::pair{0, 0}, {320, 200}, {639, 479}, {17, 431}}) {
        const std::size_t i = static_cast<std::size_t>(v) * 640 + u;
        EXPECT_NEAR(tables->mapX()[i], 2.0f * u, 1e-3) << u << "," << v;
        EXPECT_NEAR(tables->mapY()[i], 2.0f * v, 1e-3) << u << "," << v;
    }
}

TEST(UndistortTables, FisheyePrincipalPointSamplesTheScaledSourcePrincipalPoint) {
    // Calibrated at 1280 x 800, used at 640 x 400: the source principal point
    // is (320.25, 201.75).
    const QX_CAMERA_CALIB_INFO calib =
        makeCalib(1280, 800, 820, 818, 640.5f, 403.5f, {0.08f, -0.02f, 0.004f, -0.0007f, 0, 0, 0, 0, 0, 0, 0, 0});
    const QX_CAMERA_INTRINSIC newIntrinsic = makeIntrinsic(300, 300, 100, 80);
    const auto tables = tablesOf(calib, 640, 400, &newIntrinsic, 200, 160, kLensFisheye);
    // The index of destination pixel (100, 80), the new principal point. Its ray runs along the
    // optical axis, where the radius is 0 and no coefficient has an effect, so the expected
    // position follows from scaling alone.
    const std::size_t centre = 80 * 200 + 100;
    EXPECT_NEAR(tables->mapX()[centre], 320.25f, 1e-4);
    EXPECT_NEAR(tables->mapY()[centre], 201.75f, 1e-4);

    // A source linear in x and y: the sample there is 10 (320.25 + 201.75).
    std::vector<uint16_t> srcPixels(640 * 400);
    for (int y = 0; y < 400; ++y) {
        // The largest value is 10 x (639 + 399) = 10380, which fits in 16 bits. Bilinear sampling
        // reproduces a linear image exactly, so the result tests the position and not the blend.
        for (int x = 0; x < 640; ++x) srcPixels[static_cast<std::size_t>(y) * 640 + x] = 10 * (x + y);
    }
    std::vector<uint16_t> out(200 * 160);
    const QX_IMAGE_DATA src = imageOf(srcPixels.data(), 640, 400, QX_PIXEL_FORMAT_MONO16);
    QX_IMAGE_DATA dst = imageOf(out.data(), 200, 160, 0);
    ASSERT_EQ(QXUndistortImage(&calib, &src, &newIntrinsic, &dst, kLensFisheye), QX_SUCCESS);
    // 10 x 522 = 5220. The map may be off by 1e-4 per axis, which moves the sample by only 0.002
    // and vanishes in the rounding.
    EXPECT_EQ(out[centre], 5220);
}

namespace {

// The lens formulas written out in float, pixel by pixel.
std::array<float, 9> invert3x3(const std::array<float, 9>& m) {
    // Cofactors over the determinant, worked out in double and narrowed to float at the end. The
    // matrix must be invertible, as nothing guards against a determinant of 0. For an intrinsic
    // without skew the result starts with 1 / fx, 0, -cx / fx.
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], k = m[8];
    const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    return {float((e * k - f * h) / det), float((c * h - b * k) / det), float((b * f - c * e) / det),
            float((f * g - d * k) / det), float((a * k - c * g) / det), float((c * d - a * f) / det),
            float((d * h - e * g) / det), float((b * g - a * h) / det), float((a * e - b * d) / det)};
}

// Goes from the destination pixel back to the source: the inverse new intrinsic gives a ray, the
// ray is divided by its third component, distorted, and projected with the calibrated intrinsic.
// The final position is then scaled from the calibrated size to the source size, by width for x
// and by height for y.
void referenceStandard(const ImageUndistortInfo& key, int u, int v, float& mx, float& my) {
    const std::array<float, 9> n = invert3x3(key.newIntrinsic);
    const auto& d = key.distortion;
    const float x = n[0] * u + n[1] * v + n[2];
    const float y = n[3] * u + n[4] * v + n[5];
    const float w = n[6] * u + n[7] * v + n[8];
    const float X = x / w, Y = y / w;
    const float r2 = X * X + Y * Y;
    // Coefficients 0, 1 and 4 are the radial terms above the line, 5, 6 and 7 those below it. With
    // -0.28, 0.09 and -0.012 and r2 = 0.25 the nested form gives 1 + (0.087 x 0.25 - 0.28) x 0.25,
    // about 0.935, so the point moves towards the centre.
    const float kr = (1 + ((d[4] * r2 + d[1]) * r2 + d[0]) * r2) / (1 + ((d[7] * r2 + d[6]) * r2 + d[5]) * r2);
    // Coefficients 2 and 3 are tangential and swap roles between x and y. The last four are the
    // thin prism terms, 8 and 9 for x and 10 and 11 for y, each pair multiplying r2 and its
    // square.
    const float xd = X * kr + 2 * d[2] * X * Y + d[3] * (r2 + 2 * X * X) + d[8] * r2 + d[9] * r2 * r2;
    const float yd = Y * kr + d[2] * (r2 + 2 * Y * Y) + 2 * d[3] * X * Y + d[10] * r2 + d[11] * r2 * r2;
    mx = (key.intrinsic[0] * xd + key.intrinsic[2]) * (float(key.srcWidth) / float(key.intrinsicWidth));
    my = (key.intrinsic[4] * yd + key.intrinsic[5]) * (float(key.srcHeight) / float(key.intrinsicHeight));
}

void referenceFisheye(const ImageUndistortInfo& key, int u, int v, float& mx, float& my) {
    // Here the calibrated intrinsic is scaled to the source size before use. That gives the same
    // position as scaling afterwards, since (fx x + cx) s = (fx s) x + cx s.
    const float sx = float(key.srcWidth) / float(key.intrinsicWidth);
    const float sy = float(key.srcHeight) / float(key.intrinsicHeight);
    const float fx = key.intrinsic[0] * sx, cx = key.intrinsic[2] * sx;
    const float fy = key.intrinsic[4] * sy, cy = key.intrinsic[5] * sy;
    const auto& n = key.newIntrinsic;
    const auto& k = key.distortion;
    // Uses the focal lengths and principal point directly in place of an inverse, so it is right
    // only for a new intrinsic without skew.
    const float xn = (u - n[2]) / n[0], yn = (v - n[5]) / n[4];
    const float r = std::sqrt(xn * xn + yn * yn);
    // At the centre td / r would be 0 / 0 and give NaN. The position there tends to the principal
    // point, so that is returned directly.
    if (r < 1e-6f) {
        mx = cx;
        my = cy;
        return;
    }
    // The lens bends by the angle of the ray, not by its slope. At r = 1 the angle is 45 degrees,
    // t = 0.785, so with zero coefficients the point lands 0.785 focal lengths from the centre,
    // where a pinhole gives 1. Only the first four coefficients are used.
    const float t = std::atan(r), t2 = t * t;
    const float td = t * (1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2);
    mx = xn * (td / r) * fx + cx;
    my = yn * (td / r) * fy + cy;
}

}  // namespace

TEST(UndistortTables, LensTablesFollowTheLensFormulas) {
    struct Case {
        const char* name;
        QX_CAMERA_CALIB_INFO calib;
        int32_t srcWidth, srcHeight, dstWidth, dstHeight;
        // Decides whether newIntrinsic is passed or a null pointer; the empty matrix in the
        // derived rows is never read by the call.
        bool givenIntrinsic;
        QX_CAMERA_INTRINSIC newIntrinsic;
        uint32_t lens;
    };
    const Case cases[] = {
        {"radial and tangential, derived intrinsic",
         makeCalib(1280, 800, 1012.5f, 1010.25f, 645.3f, 398.7f,
                   {-0.28f, 0.09f, 0.0012f, -0.0008f, -0.012f, 0, 0, 0, 0, 0, 0, 0}),
         640,
         400,
         640,
         400,
         false,
         {},
         kLensStandard},
        {"rational and thin prism, given intrinsic",
         makeCalib(
             1280, 960, 880, 882, 630.1f, 485.4f,
             {0.35f, -0.12f, 0.0006f, 0.0011f, 0.02f, 0.41f, -0.09f, 0.015f, 0.0013f, -0.0004f, -0.0009f, 0.0002f}),
         960, 720, 800, 600, true, makeIntrinsic(600, 605, 399.5f, 301.25f), kLensStandard},
        {"fisheye, derived intrinsic",
         makeCalib(1280, 800, 420.5f, 421.75f, 641.2f, 399.6f,
                   {0.052f, -0.011f, 0.0021f, -0.0003f, 0, 0, 0, 0, 0, 0, 0, 0}),
         640,
         400,
         640,
         400,
         false,
         {},
         kLensFisheye},
        {"fisheye, given intrinsic",
         makeCalib(1920, 1080, 600, 598, 962.5f, 538.5f, {-0.03f, 0.012f, -0.004f, 0.0006f, 0, 0, 0, 0, 0, 0, 0, 0}),
         1280, 720, 800, 600, true, makeIntrinsic(350, 350, 400, 300), kLensFisheye},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tables = tablesOf(c.calib, c.srcWidth, c.srcHeight, c.givenIntrinsic ? &c.newIntrinsic : nullptr,
                                     c.dstWidth, c.dstHeight, c.lens);
        // The reference works from the key stored with the tables, so a derived intrinsic is taken
        // over as it is. This test therefore checks the lens formulas only; the derivation itself
        // is tested separately above.
        const ImageUndistortInfo& key = tables->info();
        float worst = 0;
        for (int v = 0; v < c.dstHeight; ++v) {
            for (int u = 0; u < c.dstWidth; ++u) {
                float mx, my;
                (c.lens == kLensFisheye ? referenceFisheye : referenceStandard)(key, u, v, mx, my);
                // Tables are row-major with the destination width as their stride, not the source
                // width.
                const std::size_t i = static_cast<std::size_t>(v) * c.dstWidth + u;
                worst = std::max({worst, std::abs(tables->mapX()[i] - mx), std::abs(tables->mapY()[i] - my)});
            }
        }
        EXPECT_LE(worst, 1e-3f);
    }
}

// ---- sampling ------------------------------------------------------------------------

TEST(UndistortSampling, PlainBilinearRules) {
    // 3 x 2 source, one channel, as 8-bit and as 16-bit samples.
    const std::vector<uint16_t> wide = {10, 20, 250, 50, 60, 40};
    // All six values are at most 250, so the byte copy holds the same image and results differ
    // only where a blend leaves the 8-bit range.
    const std::vector<uint8_t> narrow(wide.begin(), wide.end());
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float x, y;
        uint8_t expected8;
        uint16_t expected16;
    };
    // At (0.25, 0.5) the rows blend to 12.5 and 52.5, their mean 32.5 rounds to 33. At (0, -0.5)
    // the cell is still row 0, with weights 1.5 and -0.5: 15 - 25 = -10, and adding a half and
    // cutting off gives -9, so 247 in 8 bits and 65527 in 16. At (1.75, -0.75) the blend is
    // 303.125, stored as 303, or 303 - 256 = 47 in a byte. Positions of 3e9 do not fit a 32-bit
    // integer and must come out as 0.
    const Case cases[] = {
        {"bilinear, half rounds up", 0.25f, 0.5f, 33, 33},
        {"on a row", 1.5f, 0, 135, 135},
        {"near the last column and row", 1.75f, 0.75f, 82, 82},
        {"column between -1 and 0 weighs index 0 negatively", -0.5f, 0, 5, 5},
        {"below 0 keeps the low bits", 0, -0.5f, 247, 65527},
        {"above 255 keeps the low bits", 1.75f, -0.75f, 47, 303},
        {"last column is never the top-left sample", 2.0f, 0, 0, 0},
        {"last row is never the top-left sample", 0.5f, 1.0f, 0, 0},
        {"column -1", -1.0f, 0, 0, 0},
        {"row -1", 0, -1.0f, 0, 0},
        {"NaN", kNaN, 0.5f, 0, 0},
        {"far right", 3e9f, 0, 0, 0},
        {"far left", -3e9f, 0, 0, 0},
        {"infinite", 0.5f, inf, 0, 0},
    };
    // Positions keep the order of the cases, so output i can be checked against case i for both
    // sample sizes.
    std::vector<std::pair<float, float>> positions;
    for (const Case& c : cases) positions.emplace_back(c.x, c.y);
    const std::vector<uint8_t> out8 = sampleAt(narrow, 3, 2, QX_PIXEL_FORMAT_MONO, 1, positions);
    const std::vector<uint16_t> out16 = sampleAt(wide, 3, 2, QX_PIXEL_FORMAT_MONO16, 1, positions);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(out8[i], cases[i].expected8);
        EXPECT_EQ(out16[i], cases[i].expected16);
    }
}

TEST(UndistortSampling, DepthKernelNeverMixesMissingOrDistantDepths) {
    struct Case {
        const char* name;
        uint16_t p00, p01, p10, p11;
        float dx, dy;
        uint16_t expected;
    };
    // The four depths are the whole 2 x 2 source. Rows are compared by the 16-bit sum of their two
    // depths. In the first case that is 1000 against 2010, so the rows do not blend and the upper
    // one wins. In the wrapping case 80000 becomes 14464, equal to 2 x 7232, so the rows do blend,
    // to (40000 + 7232) / 2 = 23616.
    const Case cases[] = {
        {"missing right, rows 5 % apart or more", 1000, 0, 1000, 1010, 0.5f, 0.5f, 1000},
        {"bottom row without depth", 1000, 0, 0, 0, 0.5f, 0.5f, 0},
        {"top row without depth", 0, 0, 1000, 1000, 0.5f, 0.5f, 0},
        {"missing left takes the right", 0, 1000, 0, 1000, 0.25f, 0.25f, 1000},
        {"columns under 5 % apart blend", 1000, 1049, 1000, 1049, 0.5f, 0.5f, 1025},
        {"columns exactly 5 % apart do not", 1000, 1050, 1000, 1050, 0.5f, 0.5f, 1000},
        {"rows under 5 % apart blend", 1000, 1000, 1039, 1039, 0, 0.5f, 1020},
        {"rows exactly 5 % apart do not", 1000, 1000, 1050, 1050, 0, 0.5f, 1000},
        {"row sums wrap at 16 bits", 40000, 40000, 7232, 7232, 0, 0.5f, 23616},
        {"column between -1 and 0 extrapolates", 1000, 1040, 1000, 1040, -0.5f, 0, 980},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> source = {c.p00, c.p01, c.p10, c.p11};
        const std::vector<uint16_t> out = sampleAt(source, 2, 2, QX_PIXEL_FORMAT_DEPTH16, 1, {{c.dx, c.dy}});
        EXPECT_EQ(out[0], c.expected);
    }
}

TEST(UndistortSampling, EveryFormatSamplesEachChannelWithItsKernel) {
    // Channel c of the 3 x 2 source holds the pattern below plus 2c; at
    // (0.25, 0.5) the plain kernel gives 33 + 2c, the depth kernel 10 (no two
    // neighbours lie within 5 %). A position outside clears every channel.
    const int pattern[6] = {10, 20, 250, 50, 60, 40};
    struct Case {
        const char* name;
        int32_t pixelFormat;
        int channels;
        bool wide;
        int expected;
    };
    const Case cases[] = {
        {"mono", QX_PIXEL_FORMAT_MONO, 1, false, 33},
        {"RGB", QX_PIXEL_FORMAT_RGB, 3, false, 33},
        {"BGR", QX_PIXEL_FORMAT_BGR, 3, false, 33},
        {"depth", QX_PIXEL_FORMAT_DEPTH16, 1, true, 10},
        {"mono 16", QX_PIXEL_FORMAT_MONO16, 1, true, 33},
        {"three 16-bit", QX_PIXEL_FORMAT_C3_16, 3, true, 33},
        {"three 16-bit B", QX_PIXEL_FORMAT_C3_16B, 3, true, 33},
    };
    // The second position has x = 2 in a source three columns wide, so there is no right neighbour
    // and every channel must be 0.
    const std::vector<std::pair<float, float>> positions = {{0.25f, 0.5f}, {2.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> source;
        // Channels are interleaved, all of one pixel before the next. Adding 2 per channel shifts
        // the blend by the same amount, so swapped channels show up. The largest value is 250 + 4
        // = 254, which still fits a byte.
        for (int p : pattern) {
            for (int ch = 0; ch < c.channels; ++ch) source.push_back(p + 2 * ch);
        }
        std::vector<int> got;
        // The sample type must match the format's, because the source is handed over as untyped
        // memory. Both branches widen to int so that the checks below serve either.
        if (c.wide) {
            const auto out = sampleAt(std::vector<uint16_t>(source.begin(), source.end()), 3, 2, c.pixelFormat,
                                      c.channels, positions);
            got.assign(out.begin(), out.end());
        } else {
            const auto out = sampleAt(std::vector<uint8_t>(source.begin(), source.end()), 3, 2, c.pixelFormat,
                                      c.channels, positions);
            got.assign(out.begin(), out.end());
        }
        // Two positions give two destination pixels. The test stops here on a wrong count, as the
        // loop below indexes up to the last channel of the second pixel.
        ASSERT_EQ(got.size(), 2u * c.channels);
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(got[ch], c.expected + (c.pixelFormat == QX_PIXEL_FORMAT_DEPTH16 ? 0 : 2 * ch)) << ch;
            EXPECT_EQ(got[c.channels + ch], 0) << ch;
        }
    }
}
