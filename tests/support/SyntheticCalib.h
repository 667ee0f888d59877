// Synthetic camera calibrations for image-processing tests: no camera, and
// values simple enough that results can be predicted.
//   SyntheticCalib::pinhole(640, 480, 500)         ideal lens, identity extrinsic
//   SyntheticCalib::standardLens(1280, 960, 1000)  standard model with barrel
//                                                  distortion in all three terms
//   SyntheticCalib::fisheyeLens(640, 480, 300)     fisheye model coefficients (use
//                                                  with lens type kFisheyeLens)
// The optical centre is the image centre unless given.
#pragma once

#include <QXApi.h>

#include <algorithm>

namespace SyntheticCalib {

// Lens type code of the fisheye model.
inline constexpr int kFisheyeLens = 1;
// Any other lens type selects the standard model.
inline constexpr int kStandardLens = 0;

// An ideal lens: fx = fy = focal, principal point (cx, cy) (the image centre
// when negative), identity extrinsic, no distortion.
inline QX_CAMERA_CALIB_INFO pinhole(int width, int height, float focal, float cx = -1.0f, float cy = -1.0f) {
    QX_CAMERA_CALIB_INFO calib{};
    calib.intrinsicWidth = width;
    calib.intrinsicHeight = height;
    calib.intrinsic.data[0] = focal;
    calib.intrinsic.data[2] = cx < 0.0f ? static_cast<float>(width) / 2.0f : cx;
    calib.intrinsic.data[4] = focal;
    calib.intrinsic.data[5] = cy < 0.0f ? static_cast<float>(height) / 2.0f : cy;
    calib.intrinsic.data[8] = 1.0f;
    for (int i = 0; i < 4; ++i) calib.extrinsic.data[i * 5] = 1.0f;
    return calib;
}

// The pinhole with the given extrinsic translation (mm) added.
inline QX_CAMERA_CALIB_INFO shifted(QX_CAMERA_CALIB_INFO calib, float tx, float ty, float tz) {
    calib.extrinsic.data[3] = tx;
    calib.extrinsic.data[7] = ty;
    calib.extrinsic.data[11] = tz;
    return calib;
}

// Standard model: radial (k1, k2, k3), tangential (p1, p2), rational
// (k4, k5, k6) and thin-prism (s1..s4) terms all non-zero, so a table built
// from fewer coefficients differs.
inline QX_CAMERA_CALIB_INFO standardLens(int width, int height, float focal) {
    QX_CAMERA_CALIB_INFO calib = pinhole(width, height, focal);
    const float coefficients[12] = {-0.21f, 0.05f, 0.001f, -0.0015f, -0.01f,
                                    0.02f,  0.003f, -0.002f, 0.0008f, -0.0004f, 0.0006f, 0.0003f};
    std::copy(coefficients, coefficients + 12, calib.distortion);
    return calib;
}

// Fisheye model coefficients k1..k4 in the first four entries; the other
// eight are non-zero too, so a table that read them would differ.
inline QX_CAMERA_CALIB_INFO fisheyeLens(int width, int height, float focal) {
    QX_CAMERA_CALIB_INFO calib = pinhole(width, height, focal);
    const float coefficients[12] = {0.08f, -0.02f, 0.004f, -0.001f, 0.3f, 0.3f,
                                    0.3f,  0.3f,   0.3f,   0.3f,    0.3f, 0.3f};
    std::copy(coefficients, coefficients + 12, calib.distortion);
    return calib;
}

}  // namespace SyntheticCalib
