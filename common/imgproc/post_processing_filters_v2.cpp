// The frame pipeline object: construction, the ToF depth undistortion, depth/colour pairing, the cache copy and the
// small accessors.
#include "post_processing_filters_v2.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "liborvantis.h"

namespace orvantis {

// Declared extern in the header, so this one definition must stay outside the unnamed namespace
// for all pipelines to share the same lock.
std::mutex jpeg_decode_lock;

namespace {

constexpr int kRgbBytes = 3;

// Distortion coefficients the fisheye model reads.
constexpr int kFisheyeCoefficients = 4;
// Distortion coefficients of the standard model (rational radial,
// tangential, thin prism).
constexpr int kStandardCoefficients = 12;

// Copies `source` into `destination` unless it is empty.
void copy_unless_empty(const std::vector<uint8_t>& source, std::vector<uint8_t>& destination) {
    // assign overwrites the old contents but reuses the destination's storage when its capacity
    // suffices, so repeated copies of equal-sized frames need no new allocation.
    if (!source.empty()) destination.assign(source.begin(), source.end());
}

}  // namespace

// Works on locals and a separate buffer, and hands over the pixels and sizes only after the decode
// succeeds. The lock covers both TurboJPEG calls because the decompressor keeps state between
// them.
bool decode_jpeg_rgb(tjhandle decompressor, const uint8_t* bytes, unsigned long size, std::vector<uint8_t>& rgb,
                     int& width, int& height) {
    std::lock_guard<std::mutex> lock(jpeg_decode_lock);
    if (decompressor == nullptr || bytes == nullptr || size == 0) return false;
    auto* stream = const_cast<unsigned char*>(bytes);
    int w = 0;
    int h = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decompressor, stream, size, &w, &h, &subsampling, &colorspace) == -1) return false;
    // Checked before the buffer is allocated. At the limit, 8192 x 8192 x 3 is 201326592 bytes,
    // which still fits the int32_t size field that display conversion fills.
    if (w <= 0 || h <= 0 || w > kMaxJpegSide || h > kMaxJpegSide) {
        LOG_WARNING("JPEG of " << w << "x" << h << " is larger than " << kMaxJpegSide << "x" << kMaxJpegSide);
        return false;
    }
    std::vector<uint8_t> decoded(static_cast<size_t>(w) * kRgbBytes * static_cast<size_t>(h));
    // The pitch w * kRgbBytes means rows without padding, so the buffer is exactly w * h * 3
    // bytes.
    if (tjDecompress2(decompressor, stream, size, decoded.data(), w, w * kRgbBytes, h, TJPF_RGB, 0) != 0) return false;
    rgb.swap(decoded);
    width = w;
    height = h;
    return true;
}

void qx_imagecache_copy(const QX_IMAGE_CACHE& source, QX_IMAGE_CACHE& destination) {
    destination.size = source.size;
    destination.width = source.width;
    destination.height = source.height;
    destination.componentID = source.componentID;
    destination.pixelFormat = source.pixelFormat;
    copy_unless_empty(source.data, destination.data);
    copy_unless_empty(source.points, destination.points);
    copy_unless_empty(source.depth_raw, destination.depth_raw);
    copy_unless_empty(source.aux, destination.aux);
}

post_processing_filters_v2::post_processing_filters_v2()
    : depth_pair_queue(std::make_unique<Queue<QX_IMAGE_CACHE>>(kPairQueueCapacity)),
      color_pair_queue(std::make_unique<Queue<QX_IMAGE_CACHE>>(kPairQueueCapacity)) {
    depth_pair_queue->ready();
    color_pair_queue->ready();
    jpeg_decompressor = tjInitDecompress();
    // release_data dereferences both pairing queues, so it can run only once the initialiser list
    // has made them.
    release_data();
}

post_processing_filters_v2::~post_processing_filters_v2() {
    if (jpeg_decompressor != nullptr) tjDestroy(jpeg_decompressor);
}

bool post_processing_filters_v2::doTofDepthImageUndistort(QX_IMAGE_CACHE& frame) {
    if (!tof_undistort || frame.pixelFormat != QX_PIXEL_FORMAT_DEPTH16) return false;
    // Nothing to scale from, or fewer bytes than the image claims: unchanged.
    if (depth_calib == nullptr || depth_calib->intrinsicWidth <= 0 || frame.width <= 0 || frame.height <= 0) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    // Tests the bytes actually held, not frame.size: a 640x480 frame needs 614400. The remap below
    // wraps this memory directly and has no bounds of its own.
    if (frame.data.size() < pixels * sizeof(uint16_t)) return false;

    // Held through the remap as well as the build, so that another thread with a different frame
    // size cannot replace the maps while they are being read.
    std::lock_guard<std::mutex> lock(tof_mutex);
    // The maps start empty, so the first frame builds them; later frames rebuild them only when
    // the size changes. The calibration and lens type must therefore be set before the first
    // frame.
    if (tof_map_x.cols != frame.width || tof_map_x.rows != frame.height) {
        const float* intrinsic = depth_calib->intrinsic.data;
        // Scales the intrinsic to the delivered width: a 320 wide frame with a 640 wide
        // calibration gives 0.5, so a focal length of 500 becomes 250. The same factor serves both
        // axes, which presumes the calibration's aspect ratio.
        const float s = static_cast<float>(frame.width) / static_cast<float>(depth_calib->intrinsicWidth);
        cv::Mat camera = cv::Mat::zeros(3, 3, CV_32F);
        camera.at<float>(0, 0) = s * intrinsic[0];
        camera.at<float>(0, 2) = s * intrinsic[2];
        camera.at<float>(1, 1) = s * intrinsic[4];
        camera.at<float>(1, 2) = s * intrinsic[5];
        camera.at<float>(2, 2) = 1.0f;
        const cv::Size size(frame.width, frame.height);
        if (depth_lens_type == kLensFisheye) {
            cv::Mat coefficients(kFisheyeCoefficients, 1, CV_32F, depth_calib->distortion);
            // Identity rotation and the same matrix as the new camera: only the lens distortion is
            // removed, while focal lengths and centre stay as scaled.
            cv::fisheye::initUndistortRectifyMap(camera, coefficients, cv::Mat::eye(3, 3, CV_32F), camera, size,
                                                 CV_32FC1, tof_map_x, tof_map_y);
        } else {
            cv::Mat coefficients(kStandardCoefficients, 1, CV_32F, depth_calib->distortion);
            cv::initUndistortRectifyMap(camera, coefficients, cv::Mat::eye(3, 3, CV_32F), camera, size, CV_32FC1,
                                        tof_map_x, tof_map_y);
        }
    }
    // remap cannot work in place: remap into a scratch image, copy back.
    cv::Mat image(frame.height, frame.width, CV_16UC1, frame.data.data());
    cv::Mat scratch;
    // Nearest neighbour keeps measured depths: blending 1000 and 3000 at an edge would invent a
    // surface at 2000. Pixels that map outside the image become 0.
    cv::remap(image, scratch, tof_map_x, tof_map_y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    // The image header already has this size and type, so copyTo writes into frame.data instead of
    // allocating.
    scratch.copyTo(image);
    return true;
}

// The flags outlast the call, so the two halves may arrive apart: depth taken in one call and
// colour in the next give true on the second. Until then, a newer depth frame replaces the waiting
// one.
bool post_processing_filters_v2::get_new_rgbd_frame() {
    if (depth_pair_queue->try_pop(depth_slot)) new_depth_frame = true;
    if (color_pair_queue->try_pop(color_slot)) new_color_frame = true;
    return new_depth_frame && new_color_frame;
}

// Fills the slot without touching new_depth_frame, so a frame taken this way does not count
// towards a pair in get_new_rgbd_frame.
bool post_processing_filters_v2::get_new_depth_frame() { return depth_pair_queue->try_pop(depth_slot); }

bool post_processing_filters_v2::get_new_color_frame() { return color_pair_queue->try_pop(color_slot); }

void post_processing_filters_v2::clear_new_frame_status() {
    // A lone half keeps its flag, so it can still be paired when the other stream delivers.
    if (new_depth_frame && new_color_frame) {
        new_depth_frame = false;
        new_color_frame = false;
    }
}

void post_processing_filters_v2::release_data() {
    new_depth_calib.reset();
    new_color_calib.reset();
    for (std::vector<float>* table : {&depth_map_x, &depth_map_y, &color_map_x, &color_map_y, &left_ir_map_x,
                                      &left_ir_map_y, &right_ir_map_x, &right_ir_map_y}) {
        table->clear();
    }
    // A new capture never pairs a frame of the previous one.
    depth_pair_queue->clear();
    color_pair_queue->clear();
    depth_slot = QX_IMAGE_CACHE();
    color_slot = QX_IMAGE_CACHE();
    new_depth_frame = false;
    new_color_frame = false;
}

// The pipeline keeps ownership. A regenerated calibration is freed by release_data, so the pointer
// must not be kept beyond that call.
QX_CAMERA_CALIB_INFO* post_processing_filters_v2::get_current_depth_calib_data() {
    return new_depth_calib ? new_depth_calib.get() : depth_calib;
}

// Checks no sizes itself: frame.data must hold width x height 16-bit values.
QX_STATUS post_processing_filters_v2::orvantis_depth_to_point3d(const QX_CAMERA_CALIB_INFO* calibration,
                                                                float depth_scale, const QX_IMAGE_CACHE& frame,
                                                                QX_VECT_3F* points) {
    return QXMapDepthImageToPoint3d(calibration, frame.width, frame.height,
                                    reinterpret_cast<const uint16_t*>(frame.data.data()), points, depth_scale);
}

// Enough for one registration pass and the display results in flight.
constexpr size_t kSpareResultCaches = 8;

void post_processing_filters_v2::recycle(std::vector<QX_IMAGE_CACHE>& used) {
    std::lock_guard<std::mutex> lock(spare_results_mutex);
    for (QX_IMAGE_CACHE& cache : used) {
        // With 6 spares and 4 used caches, 2 are kept and the other 2 are freed by the clear
        // below, which bounds the memory held.
        if (spare_results.size() >= kSpareResultCaches) break;
        spare_results.push_back(std::move(cache));
    }
    used.clear();
}

QX_IMAGE_CACHE post_processing_filters_v2::take_result_cache() {
    QX_IMAGE_CACHE cache;
    {
        std::lock_guard<std::mutex> lock(spare_results_mutex);
        if (spare_results.empty()) return cache;
        cache = std::move(spare_results.back());
        spare_results.pop_back();
    }
    // The lock is already released here, as the cache now belongs to this call alone. Header
    // values survive the move and must be zeroed; clear empties the arrays but keeps their
    // capacity for the next resize.
    cache.size = cache.width = cache.height = 0;
    cache.componentID = cache.pixelFormat = cache.reserved = 0;
    cache.data.clear();
    cache.points.clear();
    cache.depth_raw.clear();
    cache.aux.clear();
    return cache;
}

}  // namespace orvantis
