// The four stream parse functions: each copies one image into its device's
// cache of the stream, applies the viewer's filters of that stream and
// pushes the result into the stream's source queue. The live fetch thread
// and the record-file player call them through the device's CallbackData.
#include "stream_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ImgProc.h"
#include "PixelFormatRules.h"
#include "frame_callback.h"
#include "liborvantis.h"
#include "qx_device.h"

namespace orvantis {

namespace {

// Bytes per group and high bytes per group of the packed Bayer formats.
constexpr int kPacked10GroupBytes = 5;
constexpr int kPacked10HighBytes = 4;
constexpr int kPacked12GroupBytes = 3;
constexpr int kPacked12HighBytes = 2;
// The Bayer order sits in the second nibble of the format; the 8-bit Bayer
// family is this order with the mono-8 family nibble.
constexpr uint32_t kBayerOrderMask = 0x0F000000u;

// The byte count of these formats depends on the compressed content, not on width and height, so
// the size checks below leave them out.
bool is_compressed(int32_t format) { return format == QX_PIXEL_FORMAT_JPEG || format == QX_PIXEL_FORMAT_MJPG; }

}  // namespace

ColorRawKind color_raw_kind(int32_t format) {
    if (formatInRange(format, QX_PIXEL_FORMAT_BAYER8GB, kBayerOrders)) return ColorRawKind::Bayer8;
    if (formatInRange(format, QX_PIXEL_FORMAT_BAYER10GB, kBayerOrders)) return ColorRawKind::Bayer10Packed;
    if (formatInRange(format, QX_PIXEL_FORMAT_BAYER12GB, kBayerOrders)) return ColorRawKind::Bayer12Packed;
    return ColorRawKind::None;
}

// Zero means that no requirement can be stated, for compressed data or for XYZ48 dimensions
// without pixels. It does not mean that an empty image will do: image_is_whole turns those away
// before it asks here.
int64_t parse_bytes_needed(const QX_IMAGE_DATA& image) {
    if (is_compressed(image.pixelFormat)) return 0;
    if (image.pixelFormat == QX_PIXEL_FORMAT_XYZ48) {
        // Saturates like imageBytesNeeded: damaged dimensions must not wrap.
        const int64_t pixels = static_cast<int64_t>(image.width) * image.height;
        if (pixels <= 0) return 0;
        if (pixels > std::numeric_limits<int64_t>::max() / kXyz48BytesPerPixel) {
            return std::numeric_limits<int64_t>::max();
        }
        return pixels * kXyz48BytesPerPixel;
    }
    return imageBytesNeeded(image.pixelFormat, image.width, image.height);
}

// The gate in front of all four parse functions, whose later steps size their work by width and
// height. Compressed images pass with any dimensions as long as they hold bytes. A buffer longer
// than needed is accepted; one that is a single byte short is refused.
bool image_is_whole(const QX_IMAGE_DATA& image) {
    if (image.buffer == nullptr || image.size <= 0) return false;
    if (is_compressed(image.pixelFormat)) return true;
    if (image.width <= 0 || image.height <= 0) return false;
    return image.size >= parse_bytes_needed(image);
}

// Keeps the high eight bits of each pixel, which turns packed Bayer into 8-bit Bayer. A group
// stores its high bytes first and the shared low bits in its last byte, so the loop copies the
// front and steps over the rest. For 6 pixels of 10-bit data it takes 4 bytes from offset 0, then
// min(4, 2) = 2 bytes from offset 5. When it returns false, out is untouched.
bool reduce_packed_bayer(const QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out) {
    const ColorRawKind kind = color_raw_kind(image.pixelFormat);
    int group = 0;
    int high = 0;
    if (kind == ColorRawKind::Bayer10Packed) {
        group = kPacked10GroupBytes;
        high = kPacked10HighBytes;
    } else if (kind == ColorRawKind::Bayer12Packed) {
        group = kPacked12GroupBytes;
        high = kPacked12HighBytes;
    } else {
        return false;
    }
    if (!image_is_whole(image)) return false;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (out.data.size() < pixels) out.data.resize(pixels);
    const uint8_t* in = image.buffer;
    uint8_t* dst = out.data.data();
    size_t written = 0;
    // Groups run on across row ends: the source is read as one unbroken stretch, without padding
    // between rows.
    while (written < pixels) {
        const size_t take = std::min(static_cast<size_t>(high), pixels - written);
        std::memcpy(dst + written, in, take);
        written += take;
        in += group;
    }
    out.width = image.width;
    out.height = image.height;
    out.componentID = static_cast<int32_t>(image.componentID);
    out.pixelFormat = static_cast<int32_t>((static_cast<uint32_t>(image.pixelFormat) & kBayerOrderMask) |
                                           static_cast<uint32_t>(QX_PIXEL_FORMAT_MONO));
    out.size = static_cast<int32_t>(pixels);
    return true;
}

// Keeps the newest frames in order, oldest first, and at least one even if the setting is 0 or
// negative. When the setting drops from 5 to 3, a group of 5 grows to 6 and then loses its 3
// oldest. At a steady size nothing is erased and the storage goes round.
void push_time_domain_frame(std::vector<QX_IMAGE_CACHE>& group, const QX_IMAGE_CACHE& cache, int frames) {
    const size_t keep = static_cast<size_t>(std::max(frames, 1));
    if (group.size() == keep) {
        // The oldest entry's arrays take the new frame.
        std::rotate(group.begin(), group.begin() + 1, group.end());
        group.back() = cache;
        return;
    }
    group.push_back(cache);
    if (group.size() > keep) group.erase(group.begin(), group.begin() + static_cast<long>(group.size() - keep));
}

}  // namespace orvantis

namespace {

using orvantis::ColorRawKind;

// The source slot of each stream doubles as its index in short_image_logged.
const char* stream_word(int slot) {
    switch (slot) {
    case QUEUE_COLOR_SOURCE:
        return "colour";
    case QUEUE_DEPTH_SOURCE:
        return "depth";
    case QUEUE_IR_LEFT_SOURCE:
        return "left IR";
    default:
        return "right IR";
    }
}

// Queues hold at most this many frames; the colour and depth paths queue
// only while fewer are held, IR while at most one is.
constexpr int kQueueFull = 2;
constexpr int kQueueAlmostFull = 1;

// Time-domain filter: no smoothing, no outlier window, the outlier share
// the viewer has always used.
constexpr float kTimeDomainOutlierRatio = 0.1f;

// Median blur aperture from the kernel setting.
int median_aperture(int k_size) { return 2 * k_size + 1; }

// Whether the image may be parsed; a stream's first refused image is logged,
// its later ones silently dropped.
bool accept_image(OrvantisDevice& device, const QX_IMAGE_DATA& image, int slot) {
    if (orvantis::image_is_whole(image)) return true;
    if (!device.short_image_logged[slot]) {
        device.short_image_logged[slot] = true;
        char text[200];
        std::snprintf(text, sizeof text,
                      "Dropped a %s image of %d bytes: %dx%d in format 0x%08X needs %lld bytes (further ones "
                      "dropped silently)",
                      stream_word(slot), image.size, image.width, image.height,
                      static_cast<unsigned>(image.pixelFormat),
                      static_cast<long long>(orvantis::parse_bytes_needed(image)));
        LOG_WARNING(text);
    }
    return false;
}

Queue<QX_IMAGE_CACHE>* source_queue(CallbackData* data, int slot) { return data->queues[slot]; }

// Copies the image into the cache, or only its header when the image
// already lives in the cache's data.
void take_into_cache(const QX_IMAGE_DATA& image, QX_IMAGE_CACHE& cache) {
    // After split_xyz48 the image's buffer is the cache's own array, and a copy would have it as
    // source and destination at once. The pixels are already in place, so only the header fields
    // need refreshing.
    if (!cache.data.empty() && image.buffer == cache.data.data()) {
        cache.size = image.size;
        cache.width = image.width;
        cache.height = image.height;
        cache.componentID = static_cast<int32_t>(image.componentID);
        cache.pixelFormat = image.pixelFormat;
        return;
    }
    map_image_to_cache(image, cache);
}

// Pushes the device cache and hands the caller what was queued.
void push_and_assign(Queue<QX_IMAGE_CACHE>& queue, const QX_IMAGE_CACHE& cache, QX_IMAGE_CACHE& out) {
    // A refused push leaves out as the caller prepared it, so out does not show an image that was
    // not queued.
    if (queue.push(cache)) out = cache;
}

// The record borrows the pixels and owns nothing: it is good only until the array behind them is
// resized or freed.
QX_IMAGE_DATA record_of(const QX_IMAGE_CACHE& cache, uint8_t* pixels) {
    QX_IMAGE_DATA record{};
    record.componentID = static_cast<QX_COMPONENT_ID>(cache.componentID);
    record.size = cache.size;
    record.buffer = pixels;
    record.width = cache.width;
    record.height = cache.height;
    record.pixelFormat = cache.pixelFormat;
    return record;
}

// Turns a raw Bayer image into BGR and queues it as the colour image. The input is first brought
// to 8 bits in bayer_cache, the ISP writes into isp_buffer, and color_cache takes the result for
// the queue. If the ISP reports a failure, the raw image goes out as it was received, so a
// consumer must look at the pixel format and not count on BGR.
void color_through_isp(CallbackData* data, OrvantisDevice& device, QX_IMAGE_DATA& image, ColorRawKind kind,
                       QX_IMAGE_CACHE& out) {
    QX_IMAGE_CACHE& bayer = device.bayer_cache;
    if (kind == ColorRawKind::Bayer8) {
        map_image_to_cache(image, bayer);
    } else if (!orvantis::reduce_packed_bayer(image, bayer)) {
        return;
    }
    // Three bytes per pixel: 1280x960 needs 3,686,400. The buffer only grows and may be longer
    // than this, so the records below carry the computed count.
    const size_t bgr_bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3;
    if (device.isp_buffer.size() < bgr_bytes) device.isp_buffer.resize(bgr_bytes);
    // Without a handle nothing is queued, not even the raw image.
    if (device.isp_handle == nullptr) return;

    const QX_IMAGE_DATA input = record_of(bayer, bayer.data.data());
    QX_IMAGE_DATA output{};
    output.size = static_cast<int32_t>(bgr_bytes);
    output.buffer = device.isp_buffer.data();
    output.width = image.width;
    output.height = image.height;
    output.pixelFormat = QX_PIXEL_FORMAT_BGR;
    const QX_STATUS status = QXISPProcessImage(device.isp_handle, &input, &output);

    Queue<QX_IMAGE_CACHE>* queue = source_queue(data, QUEUE_COLOR_SOURCE);
    if (status != QX_SUCCESS) {
        char text[64];
        std::snprintf(text, sizeof text, "QXISPProcessImage return: %d", static_cast<int>(status));
        LOG_DEBUG(text);
        if (queue != nullptr && queue->length() <= kQueueAlmostFull) {
            map_image_to_cache(image, device.color_cache);
            push_and_assign(*queue, device.color_cache, out);
        }
    } else if (queue != nullptr && queue->length() <= kQueueAlmostFull) {
        // Filled from the known dimensions and not from output, whose fields the ISP call was free
        // to change.
        QX_IMAGE_DATA processed{};
        processed.componentID = input.componentID;
        processed.size = static_cast<int32_t>(bgr_bytes);
        processed.buffer = device.isp_buffer.data();
        processed.width = image.width;
        processed.height = image.height;
        processed.pixelFormat = QX_PIXEL_FORMAT_BGR;
        map_image_to_cache(processed, device.color_cache);
        push_and_assign(*queue, device.color_cache, out);
    }
    // Reached after a failed call and with a full queue too, so the update follows every image the
    // ISP was given.
    QXISPUpdateDevice(device.isp_handle);
}

// The enhancement stretch of `mode` into `result`; false when the mode has
// none or the stretch refused the image.
bool stretch_ir(const OrvantisDevice& device, int mode, const cv::Mat& view, cv::Mat& result) {
    using orvantis::ImgProc;
    switch (mode) {
    case 0:
        ImgProc::GrayIR_linearStretch(view, result);
        break;
    case 1:
        ImgProc::GrayIR_linearStretch_multi(view, result, device.tof_ir_enhance_multi_gain.load());
        break;
    case 2:
        ImgProc::GrayIR_linearStretch_std(view, result, device.tof_ir_enhance_std_gain.load());
        break;
    case 3:
        ImgProc::GrayIR_nonlinearStretch_log2(view, result, device.tof_ir_enhance_log_gain.load());
        break;
    case 4:
        ImgProc::GrayIR_nonlinearStretch_hist(view, result);
        break;
    default:
        return false;
    }
    return !result.empty();
}

// Stretches the cached IR image and makes the cache an 8-bit MONO image. With an unknown format, a
// mode outside 0 to 4 or an empty result it returns before changing the cache, and ir_parse queues
// the image unenhanced.
void enhance_ir(const OrvantisDevice& device, QX_IMAGE_CACHE& cache) {
    int type = 0;
    if (cache.pixelFormat == QX_PIXEL_FORMAT_MONO) {
        type = CV_8UC1;
    } else if (cache.pixelFormat == QX_PIXEL_FORMAT_MONO16 || cache.pixelFormat == QX_PIXEL_FORMAT_TOF_IR_MONO16) {
        type = CV_16UC1;
    } else {
        std::cout << "unknown format : " << cache.pixelFormat << "\n";
        return;
    }
    // The view has no storage of its own and looks at the cache's pixels, so the stretch must be
    // finished before the array is resized below.
    const cv::Mat view(cache.height, cache.width, type, cache.data.data());
    cv::Mat result;
    if (!stretch_ir(device, device.enhance_mode.load(), view, result)) return;
    // The copy below takes the pixels as one block, which needs rows without gaps.
    if (!result.isContinuous()) result = result.clone();
    const size_t bytes = result.total() * result.elemSize();
    cache.data.resize(bytes);
    std::memcpy(cache.data.data(), result.data, bytes);
    // One byte per pixel, in keeping with the MONO format set next: a 640x480 image ends at
    // 307,200 bytes where its 16-bit input had 614,400.
    cache.size = static_cast<int32_t>(result.rows * result.cols);
    cache.pixelFormat = QX_PIXEL_FORMAT_MONO;
}

void ir_parse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out, int slot, QX_IMAGE_CACHE& cache) {
    OrvantisDevice& device = *data->owner;
    Queue<QX_IMAGE_CACHE>* queue = source_queue(data, slot);
    // Tested before the image itself, so while the queue is full a short image is neither checked
    // nor logged, and no enhancement work is spent on it.
    if (queue == nullptr || queue->length() > kQueueAlmostFull) return;
    if (!accept_image(device, image, slot)) return;
    map_image_to_cache(image, cache);
    if (device.enhancement_process.load()) enhance_ir(device, cache);
    push_and_assign(*queue, cache, out);
}

// The pixel-format family byte.
constexpr uint32_t kFamilyMask = 0xFF000000u;

// The masked format is compared with the whole constant, so this relies on XYZ48 having no bits
// set below the family byte.
bool is_xyz48_family(int32_t format) {
    return (static_cast<uint32_t>(format) & kFamilyMask) == static_cast<uint32_t>(QX_PIXEL_FORMAT_XYZ48);
}

bool is_16bit_depth(int32_t format) { return format == QX_PIXEL_FORMAT_DEPTH16 || format == QX_PIXEL_FORMAT_XYZ48; }

// Rewrites an XYZ48 image record to describe its 16-bit depth part, held in
// the device's depth cache (the format stays XYZ48); the points go to the
// cache's point array.
void split_xyz48(OrvantisDevice& device, QX_IMAGE_DATA& image) {
    QX_IMAGE_CACHE& cache = device.depth_cache;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    cache.pixelFormat = image.pixelFormat;
    cache.width = image.width;
    cache.height = image.height;
    cache.componentID = static_cast<int32_t>(QX_COMPONENT_DEPTH);
    // Two bytes per pixel, for the depth part alone: 640x480 gives 614,400.
    cache.size = static_cast<int32_t>(pixels * sizeof(uint16_t));
    if (cache.data.size() < static_cast<size_t>(cache.size)) cache.data.resize(cache.size);
    if (cache.points.size() < pixels * sizeof(QX_VECT_3F)) cache.points.resize(pixels * sizeof(QX_VECT_3F));
    orvantis::ImgProc::parseXYZ48(
        reinterpret_cast<const int16_t*>(image.buffer), reinterpret_cast<int16_t*>(cache.data.data()),
        reinterpret_cast<QX_VECT_3F*>(cache.points.data()), image.width, image.height, device.depth_scale);
    // From here on the record points into depth_cache. A filter that writes through it changes the
    // cache directly, and the array must not be resized while the record is in use.
    image.width = cache.width;
    image.height = cache.height;
    image.size = cache.size;
    image.pixelFormat = cache.pixelFormat;
    image.componentID = static_cast<QX_COMPONENT_ID>(cache.componentID);
    image.buffer = cache.data.data();
}

void time_domain_filter(OrvantisDevice& device, QX_IMAGE_DATA& image) {
    // The filter below also gets image as a writable record, so the history is fed from a separate
    // copy.
    map_image_to_cache(image, device.time_domain_input);
    // This call takes feature_mutex itself, so it has to come before the lock below: one thread
    // cannot lock a std::mutex twice.
    device.update_time_domain_group(device.time_domain_input);
    std::lock_guard<std::mutex> lock(feature_mutex);
    std::vector<QX_IMAGE_DATA> records;
    records.reserve(device.time_domain_group.size());
    // The records point into the group's own arrays. The lock is held until the filter returns,
    // because a change to the group meanwhile could leave them dangling.
    for (QX_IMAGE_CACHE& entry : device.time_domain_group) records.push_back(record_of(entry, entry.data.data()));
    QX_DEPTH_ENHENCE_PARAMS params{};
    params.sigma_spatial = 0.0f;
    params.sigma_range = 0.0f;
    params.outlier_window = 0;
    params.outlier_ratio = kTimeDomainOutlierRatio;
    QXDepthEnhenceFilter(records.data(), static_cast<int>(records.size()), nullptr, &image, &params);
}

}  // namespace

// Runs the enabled filters one after another on the same image record, so each works on what the
// one before left. Unless the XYZ48 split has moved it into the cache, image.buffer is still the
// caller's memory and has to be writable. The queue is looked at last: an image that finds it full
// has still been filtered and has entered the time-domain history.
void DepthImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out) {
    OrvantisDevice& device = *data->owner;
    if (!accept_image(device, image, QUEUE_DEPTH_SOURCE)) return;

    if (is_xyz48_family(image.pixelFormat) && image.componentID == QX_COMPONENT_DEPTH) {
        split_xyz48(device, image);
    }
    if (device.fill_hole.load()) {
        orvantis::ImgProc::do_depth_fill_hole(&image, device.fill_kernel_size.load(), device.fill_maxInterHole.load());
    }
    if (device.remove_outlier.load()) {
        QX_DEPTH_SPECKLE_PARAMS params{};
        params.max_speckle_size = device.max_speckle_size.load();
        params.max_speckle_diff = device.max_speckle_diff.load();
        QXDepthSpeckleFilter(&image, &params);
    }
    if (device.time_domain_process.load()) {
        time_domain_filter(device, image);
    } else {
        std::lock_guard<std::mutex> lock(feature_mutex);
        // Forgetting the history while the filter is off means that switching it on again starts
        // with fresh frames instead of blending in old ones.
        device.time_domain_group.clear();
    }
    if (device.median_process.load() && is_16bit_depth(image.pixelFormat)) {
        int k_size = 0;
        {
            std::lock_guard<std::mutex> lock(feature_mutex);
            k_size = device.median_k_size;
        }
        cv::Mat depth(image.height, image.width, CV_16UC1, image.buffer);
        try {
            cv::Mat blurred;
            // A setting of 1 gives aperture 3 and a setting of 2 gives 5, the sizes OpenCV takes
            // for 16-bit data; 3 gives 7, which throws.
            cv::medianBlur(depth, blurred, median_aperture(k_size));
            // Size and type match, so copyTo writes into image.buffer instead of allocating. A
            // throw from the blur comes before this line and leaves the pixels alone.
            blurred.copyTo(depth);
        } catch (const cv::Exception&) {
            // A kernel the 16-bit median does not take leaves the image as it was.
        }
    }

    Queue<QX_IMAGE_CACHE>* queue = source_queue(data, QUEUE_DEPTH_SOURCE);
    if (queue == nullptr || queue->length() >= kQueueFull) return;
    take_into_cache(image, device.depth_cache);
    push_and_assign(*queue, device.depth_cache, out);
}

// Raw Bayer takes the ISP path while that is switched on. Everything else, including raw Bayer
// with the ISP off, is queued in the format it came in.
void ColorImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out) {
    OrvantisDevice& device = *data->owner;
    if (!accept_image(device, image, QUEUE_COLOR_SOURCE)) return;
    const ColorRawKind kind = orvantis::color_raw_kind(image.pixelFormat);
    if (kind != ColorRawKind::None && device.color_isp.load()) {
        color_through_isp(data, device, image, kind, out);
        return;
    }
    Queue<QX_IMAGE_CACHE>* queue = source_queue(data, QUEUE_COLOR_SOURCE);
    if (queue == nullptr || queue->length() >= kQueueFull) return;
    char text[64];
    std::snprintf(text, sizeof text, "ptr->p_cb_src_colorQueue length: %d", queue->length());
    LOG_DEBUG(text);
    map_image_to_cache(image, device.color_cache);
    push_and_assign(*queue, device.color_cache, out);
    std::snprintf(text, sizeof text, "ptr->p_cb_src_colorQueue length: %d", queue->length());
    LOG_DEBUG(text);
}

// The two IR streams share ir_parse and differ in slot and cache, so neither overwrites the
// other's image.
void IRLeftImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out) {
    ir_parse(data, image, out, QUEUE_IR_LEFT_SOURCE, data->owner->left_ir_cache);
}

void IRRightImageParse(CallbackData* data, QX_IMAGE_DATA& image, QX_IMAGE_CACHE& out) {
    ir_parse(data, image, out, QUEUE_IR_RIGHT_SOURCE, data->owner->right_ir_cache);
}

// Takes feature_mutex, so the caller must not hold it. The frame setting is read under the same
// lock as the group it limits.
void OrvantisDevice::update_time_domain_group(const QX_IMAGE_CACHE& cache) {
    std::lock_guard<std::mutex> lock(feature_mutex);
    orvantis::push_time_domain_frame(time_domain_group, cache, time_domain_frames);
}
