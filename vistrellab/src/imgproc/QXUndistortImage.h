// Lens undistortion behind QXUndistortImage: the remap tables of one
// calibration, source size, destination size, lens model and new intrinsic,
// the process-wide cache of those tables, and the resampling of an image
// through a table pair.
//
// The cache is shared by every thread that undistorts: lookup and insert
// happen under its mutex, while a table pair is built and an image is
// resampled without it (a caller keeps its table pair alive through a
// shared pointer). Table pairs are never removed before the process ends.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "QXApi.h"

namespace orvantis {

// Lens models of QXUndistortImage.
constexpr uint32_t kLensStandard = 0;  // rational radial, tangential and thin-prism terms
constexpr uint32_t kLensFisheye = 1;   // equidistant fisheye, four coefficients

// Entries of the calibration's 3x3 intrinsic (row-major).
constexpr std::size_t kIntrinsicFx = 0;
constexpr std::size_t kIntrinsicCx = 2;
constexpr std::size_t kIntrinsicFy = 4;
constexpr std::size_t kIntrinsicCy = 5;
constexpr std::size_t kIntrinsicOne = 8;
constexpr std::size_t kIntrinsicSize = 9;
constexpr std::size_t kDistortionSize = 12;  // k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4

// The key of one table pair. Two keys are equal when every integer is equal
// and every float is equal as a float: a key holding a NaN equals no key, so
// it never finds a table pair in the cache.
struct ImageUndistortInfo {
    int32_t intrinsicWidth = 0;
    int32_t intrinsicHeight = 0;
    int32_t srcWidth = 0;
    int32_t srcHeight = 0;
    int32_t dstWidth = 0;
    int32_t dstHeight = 0;
    int32_t lensType = 0;
    std::array<float, kDistortionSize> distortion{};
    std::array<float, kIntrinsicSize> intrinsic{};
    std::array<float, kIntrinsicSize> newIntrinsic{};  // given, or derived from the intrinsic

    bool operator==(const ImageUndistortInfo&) const = default;
};

// The key of one call. Without a new intrinsic it is derived from the
// calibration's with the single factor s = dst width / intrinsic width:
// [fx s, 0, cx s; 0, fy s, cy s; 0, 0, 1] (the height ratio is not used).
ImageUndistortInfo makeUndistortInfo(const QX_CAMERA_CALIB_INFO& calib, const QX_IMAGE_DATA& src,
                                     const QX_CAMERA_INTRINSIC* newIntrinsic, const QX_IMAGE_DATA& dst,
                                     uint32_t lensType);

// One table pair: for every destination pixel (row-major, dst width x dst
// height entries) the source column and row to sample.
class ImageUndistortMapper {
public:
    // Builds the tables of a key. Throws std::bad_alloc when they cannot be
    // allocated (their sizes are computed in 64 bits, so a huge destination
    // fails here rather than wrapping to a small table).
    static std::shared_ptr<const ImageUndistortMapper> build(std::shared_ptr<const ImageUndistortInfo> info);

    ImageUndistortMapper(std::shared_ptr<const ImageUndistortInfo> info, std::vector<float> mapX,
                         std::vector<float> mapY);

    const ImageUndistortInfo& info() const { return *m_info; }
    const std::vector<float>& mapX() const { return m_mapX; }
    const std::vector<float>& mapY() const { return m_mapY; }

private:
    std::shared_ptr<const ImageUndistortInfo> m_info;
    std::vector<float> m_mapX;
    std::vector<float> m_mapY;
};

using ImageUndistortMapperPtr = std::shared_ptr<const ImageUndistortMapper>;

// The cache of table pairs, in order of creation, and the one used last.
class ImageUndistortManager {
public:
    // The table pair of a key: the current one when it matches, else the
    // first matching one in order of creation (which becomes current), else
    // a new one built for the key, made current and appended. Throws
    // std::bad_alloc when a new pair cannot be allocated; the cache is then
    // unchanged.
    ImageUndistortMapperPtr acquire(const ImageUndistortInfo& key);

    // Table pairs built so far (each new key builds one; a lookup that finds
    // its key builds none).
    uint64_t builds() const { return m_builds.load(std::memory_order_relaxed); }

    // Table pairs held.
    std::size_t size() const;

private:
    // The matching pair among m_mappers[from..], or null. Caller holds m_mutex.
    ImageUndistortMapperPtr findLocked(const ImageUndistortInfo& key, std::size_t from) const;

    mutable std::mutex m_mutex;
    std::vector<ImageUndistortMapperPtr> m_mappers;  // guarded by m_mutex
    ImageUndistortMapperPtr m_current;               // guarded by m_mutex
    std::atomic<uint64_t> m_builds{0};
};

// The process-wide cache of QXUndistortImage.
extern ImageUndistortManager globalImageUndistortManager;

// Resamples src into dst's buffer: dst width x height pixels of src's pixel
// format, each sampled at (mapX[i], mapY[i]) of the source with the kernel
// of the format; dst's pixel format becomes src's. The format must be one
// QXUndistortImage accepts, and the maps must hold dst width x height
// entries.
void remapImage(const float* mapX, const float* mapY, const QX_IMAGE_DATA& src, QX_IMAGE_DATA& dst);

}  // namespace orvantis
