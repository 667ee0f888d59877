// Lens undistortion: QXUndistortImage and QXImageProcesAcceEnable.
#include "imgproc/QXUndistortImage.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <utility>

#include "imgproc/QxImageCall.h"

namespace orvantis {

ImageUndistortManager globalImageUndistortManager;

namespace {

// A pixel format QXUndistortImage accepts, with its layout and kernel.
struct UndistortFormat {
    int32_t pixelFormat;
    int channels;
    bool wide;         // 16-bit samples, else 8-bit
    bool depthKernel;  // depth bilinear kernel, else plain bilinear
};

constexpr UndistortFormat kUndistortFormats[] = {
    {QX_PIXEL_FORMAT_MONO, 1, false, false},  {QX_PIXEL_FORMAT_RGB, 3, false, false},
    {QX_PIXEL_FORMAT_BGR, 3, false, false},   {QX_PIXEL_FORMAT_DEPTH16, 1, true, true},
    {QX_PIXEL_FORMAT_MONO16, 1, true, false}, {QX_PIXEL_FORMAT_C3_16, 3, true, false},
    {QX_PIXEL_FORMAT_C3_16B, 3, true, false},
};

const UndistortFormat* findFormat(int32_t pixelFormat) {
    for (const UndistortFormat& format : kUndistortFormats) {
        if (format.pixelFormat == pixelFormat) return &format;
    }
    return nullptr;
}

// Two depths are blended only while they differ by less than 1/20 (5 %) of
// the reference one.
constexpr int kDepthBlendRatio = 20;

// ---- table building --------------------------------------------------------

// A float table of `count` entries; std::bad_alloc when it cannot exist.
std::vector<float> allocateTable(std::size_t count) {
    std::vector<float> table;
    if (count > table.max_size()) throw std::bad_alloc();
    table.resize(count);
    return table;
}

cv::Matx33d toMatx(const std::array<float, kIntrinsicSize>& m) {
    return cv::Matx33d(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

// The calibration's intrinsic scaled to the source image.
cv::Matx33d sourceCameraMatrix(const ImageUndistortInfo& info) {
    const double sx = static_cast<double>(info.srcWidth) / static_cast<double>(info.intrinsicWidth);
    const double sy = static_cast<double>(info.srcHeight) / static_cast<double>(info.intrinsicHeight);
    const auto& k = info.intrinsic;
    return cv::Matx33d(k[kIntrinsicFx] * sx, 0.0, k[kIntrinsicCx] * sx,  //
                       0.0, k[kIntrinsicFy] * sy, k[kIntrinsicCy] * sy,  //
                       0.0, 0.0, 1.0);
}

// Fills the two tables (wrapped as matrices over their memory, which OpenCV
// writes in place since size and type already match).
void computeTables(const ImageUndistortInfo& info, cv::Mat& mapX, cv::Mat& mapY) {
    const cv::Size size(info.dstWidth, info.dstHeight);
    const cv::Matx33d camera = sourceCameraMatrix(info);
    const cv::Matx33d newCamera = toMatx(info.newIntrinsic);
    if (info.lensType == static_cast<int32_t>(kLensFisheye)) {
        const cv::Vec4d coefficients(info.distortion[0], info.distortion[1], info.distortion[2], info.distortion[3]);
        cv::fisheye::initUndistortRectifyMap(camera, coefficients, cv::noArray(), newCamera, size, CV_32FC1, mapX,
                                             mapY);
    } else {
        cv::Mat_<double> coefficients(1, static_cast<int>(kDistortionSize));
        for (std::size_t i = 0; i < kDistortionSize; ++i) coefficients(0, static_cast<int>(i)) = info.distortion[i];
        cv::initUndistortRectifyMap(camera, coefficients, cv::noArray(), newCamera, size, CV_32FC1, mapX, mapY);
    }
}

// ---- sampling ----------------------------------------------------------------

// Where one destination pixel samples: the top-left source sample (ix, iy),
// truncated toward zero, and the weights dx, dy (negative for a position
// between -1 and 0). Inside only when ix >= 0, iy >= 0, ix + 1 < width and
// iy + 1 < height; the test runs on the floats first, so a NaN or a far
// position is outside without any out-of-range conversion.
struct SamplePos {
    std::size_t offset;  // sample index of (ix, iy): (iy x width + ix) x channels
    float dx;
    float dy;
};

bool samplePos(float mx, float my, int32_t width, int32_t height, int channels, SamplePos& pos) {
    if (!(mx > -1.0f && my > -1.0f && static_cast<double>(mx) < static_cast<double>(width) - 1.0 &&
          static_cast<double>(my) < static_cast<double>(height) - 1.0)) {
        return false;
    }
    const int32_t ix = static_cast<int32_t>(mx);
    const int32_t iy = static_cast<int32_t>(my);
    pos.offset = (static_cast<std::size_t>(iy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(ix)) *
                 static_cast<std::size_t>(channels);
    pos.dx = mx - static_cast<float>(ix);
    pos.dy = my - static_cast<float>(iy);
    return true;
}

// A kernel result + 0.5, truncated toward zero and kept in the low bits of
// the sample type. Results stay within a few times the sample range, so the
// conversion to 32 bits is always defined.
template <class T>
T storeSample(float value) {
    return static_cast<T>(static_cast<int32_t>(value + 0.5f));
}

template <class T>
void remapPlain(const float* mapX, const float* mapY, const T* src, int32_t srcWidth, int32_t srcHeight, T* dst,
                std::size_t dstPixels, int channels) {
    const std::size_t rowStep = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(channels);
    const std::size_t pixelStep = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < dstPixels; ++i) {
        T* out = dst + i * pixelStep;
        SamplePos pos;
        if (!samplePos(mapX[i], mapY[i], srcWidth, srcHeight, channels, pos)) {
            std::fill(out, out + channels, T{0});
            continue;
        }
        const T* top = src + pos.offset;
        const T* bottom = top + rowStep;
        for (int c = 0; c < channels; ++c) {
            const float p00 = top[c];
            const float p01 = top[c + channels];
            const float p10 = bottom[c];
            const float p11 = bottom[c + channels];
            const float value = (p01 * pos.dx + p00 * (1.0f - pos.dx)) * (1.0f - pos.dy) +
                                (p11 * pos.dx + p10 * (1.0f - pos.dx)) * pos.dy;
            out[c] = storeSample<T>(value);
        }
    }
}

// One row pair of the depth kernel: a missing depth takes the other one, and
// depths differing by 5 % or more of the first are not blended.
float depthPair(uint16_t first, uint16_t second, float weight) {
    if (second == 0) return first;
    if (first == 0) return second;
    if (kDepthBlendRatio * std::abs(int{second} - int{first}) >= int{first}) return first;
    return first * (1.0f - weight) + second * weight;
}

uint16_t depthSample(uint16_t p00, uint16_t p01, uint16_t p10, uint16_t p11, float dx, float dy) {
    const float top = depthPair(p00, p01, dx);
    const float bottom = depthPair(p10, p11, dx);
    // The row sums are kept in 16 bits.
    const uint16_t topSum = static_cast<uint16_t>(p00 + p01);
    const uint16_t bottomSum = static_cast<uint16_t>(p10 + p11);
    float value;
    if (bottomSum == 0) {
        value = bottom;
    } else if (topSum == 0) {
        value = top;
    } else if (kDepthBlendRatio * std::abs(int{bottomSum} - int{topSum}) >= int{topSum}) {
        value = top;
    } else {
        value = top * (1.0f - dy) + bottom * dy;
    }
    return storeSample<uint16_t>(value);
}

void remapDepth(const float* mapX, const float* mapY, const uint16_t* src, int32_t srcWidth, int32_t srcHeight,
                uint16_t* dst, std::size_t dstPixels) {
    const std::size_t rowStep = static_cast<std::size_t>(srcWidth);
    for (std::size_t i = 0; i < dstPixels; ++i) {
        SamplePos pos;
        if (!samplePos(mapX[i], mapY[i], srcWidth, srcHeight, 1, pos)) {
            dst[i] = 0;
            continue;
        }
        const uint16_t* top = src + pos.offset;
        const uint16_t* bottom = top + rowStep;
        dst[i] = depthSample(top[0], top[1], bottom[0], bottom[1], pos.dx, pos.dy);
    }
}

// ---- the call ------------------------------------------------------------------

QX_STATUS undistortImage(const QX_CAMERA_CALIB_INFO* calib, const QX_IMAGE_DATA* src,
                         const QX_CAMERA_INTRINSIC* newIntrinsic, QX_IMAGE_DATA* dst, uint32_t lensType) {
    if (calib == nullptr || src == nullptr || dst == nullptr || src->buffer == nullptr || dst->buffer == nullptr) {
        return QX_ERR_NULL_POINTER;
    }
    if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1 || lensType > kLensFisheye ||
        findFormat(src->pixelFormat) == nullptr) {
        return QX_ERR_INVALID_PARAMETER;
    }
    const ImageUndistortMapperPtr mapper =
        globalImageUndistortManager.acquire(makeUndistortInfo(*calib, *src, newIntrinsic, *dst, lensType));
    remapImage(mapper->mapX().data(), mapper->mapY().data(), *src, *dst);
    return QX_SUCCESS;
}

}  // namespace

ImageUndistortInfo makeUndistortInfo(const QX_CAMERA_CALIB_INFO& calib, const QX_IMAGE_DATA& src,
                                     const QX_CAMERA_INTRINSIC* newIntrinsic, const QX_IMAGE_DATA& dst,
                                     uint32_t lensType) {
    ImageUndistortInfo info;
    info.intrinsicWidth = calib.intrinsicWidth;
    info.intrinsicHeight = calib.intrinsicHeight;
    info.srcWidth = src.width;
    info.srcHeight = src.height;
    info.dstWidth = dst.width;
    info.dstHeight = dst.height;
    info.lensType = static_cast<int32_t>(lensType);
    std::copy(std::begin(calib.distortion), std::end(calib.distortion), info.distortion.begin());
    std::copy(std::begin(calib.intrinsic.data), std::end(calib.intrinsic.data), info.intrinsic.begin());
    if (newIntrinsic != nullptr) {
        std::copy(std::begin(newIntrinsic->data), std::end(newIntrinsic->data), info.newIntrinsic.begin());
    } else {
        const float s = static_cast<float>(dst.width) / static_cast<float>(calib.intrinsicWidth);
        const float* k = calib.intrinsic.data;
        info.newIntrinsic = {};
        info.newIntrinsic[kIntrinsicFx] = k[kIntrinsicFx] * s;
        info.newIntrinsic[kIntrinsicCx] = k[kIntrinsicCx] * s;
        info.newIntrinsic[kIntrinsicFy] = k[kIntrinsicFy] * s;
        info.newIntrinsic[kIntrinsicCy] = k[kIntrinsicCy] * s;
        info.newIntrinsic[kIntrinsicOne] = 1.0f;
    }
    return info;
}

// ---- ImageUndistortMapper --------------------------------------------------------

ImageUndistortMapper::ImageUndistortMapper(std::shared_ptr<const ImageUndistortInfo> info, std::vector<float> mapX,
                                           std::vector<float> mapY)
    : m_info(std::move(info)), m_mapX(std::move(mapX)), m_mapY(std::move(mapY)) {}

std::shared_ptr<const ImageUndistortMapper> ImageUndistortMapper::build(
    std::shared_ptr<const ImageUndistortInfo> info) {
    const std::size_t count = static_cast<std::size_t>(info->dstWidth) * static_cast<std::size_t>(info->dstHeight);
    std::vector<float> mapX = allocateTable(count);
    std::vector<float> mapY = allocateTable(count);
    cv::Mat matX(info->dstHeight, info->dstWidth, CV_32FC1, mapX.data());
    cv::Mat matY(info->dstHeight, info->dstWidth, CV_32FC1, mapY.data());
    try {
        computeTables(*info, matX, matY);
        CV_Assert(matX.data == reinterpret_cast<uchar*>(mapX.data()) &&
                  matY.data == reinterpret_cast<uchar*>(mapY.data()));
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
        throw;
    }
    return std::make_shared<const ImageUndistortMapper>(std::move(info), std::move(mapX), std::move(mapY));
}

// ---- ImageUndistortManager -------------------------------------------------------

ImageUndistortMapperPtr ImageUndistortManager::findLocked(const ImageUndistortInfo& key, std::size_t from) const {
    for (std::size_t i = from; i < m_mappers.size(); ++i) {
        if (m_mappers[i]->info() == key) return m_mappers[i];
    }
    return nullptr;
}

ImageUndistortMapperPtr ImageUndistortManager::acquire(const ImageUndistortInfo& key) {
    std::size_t scanned;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_current && m_current->info() == key) return m_current;
        if (ImageUndistortMapperPtr found = findLocked(key, 0)) {
            m_current = found;
            return found;
        }
        scanned = m_mappers.size();
    }
    // Building takes a pass of lens arithmetic over the whole destination:
    // other threads keep using the cache meanwhile.
    ImageUndistortMapperPtr built = ImageUndistortMapper::build(std::make_shared<const ImageUndistortInfo>(key));
    m_builds.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another thread may have added the same key while this one built: the
    // first pair stays the only one of its key.
    if (ImageUndistortMapperPtr found = findLocked(key, scanned)) {
        m_current = found;
        return found;
    }
    m_mappers.push_back(built);
    m_current = built;
    return built;
}

std::size_t ImageUndistortManager::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mappers.size();
}

// ---- resampling ------------------------------------------------------------------

void remapImage(const float* mapX, const float* mapY, const QX_IMAGE_DATA& src, QX_IMAGE_DATA& dst) {
    const UndistortFormat& format = *findFormat(src.pixelFormat);
    const std::size_t dstPixels = static_cast<std::size_t>(dst.width) * static_cast<std::size_t>(dst.height);
    if (format.depthKernel) {
        remapDepth(mapX, mapY, reinterpret_cast<const uint16_t*>(src.buffer), src.width, src.height,
                   reinterpret_cast<uint16_t*>(dst.buffer), dstPixels);
    } else if (format.wide) {
        remapPlain(mapX, mapY, reinterpret_cast<const uint16_t*>(src.buffer), src.width, src.height,
                   reinterpret_cast<uint16_t*>(dst.buffer), dstPixels, format.channels);
    } else {
        remapPlain(mapX, mapY, src.buffer, src.width, src.height, dst.buffer, dstPixels, format.channels);
    }
    dst.pixelFormat = src.pixelFormat;
}

}  // namespace orvantis

QX_STATUS QXUndistortImage(const QX_CAMERA_CALIB_INFO* calib, const QX_IMAGE_DATA* src,
                           const QX_CAMERA_INTRINSIC* newIntrinsic, QX_IMAGE_DATA* dst, uint32_t lensType) {
    return orvantis::imageCall([&] { return orvantis::undistortImage(calib, src, newIntrinsic, dst, lensType); });
}

QX_STATUS QXImageProcesAcceEnable(bool /*enable*/) {
    return orvantis::imageCall([] { return QX_ERR_NOT_PERMITTED; });
}
