// The live frame callback: it runs on the capture wrapper's fetch thread
// once per fetched frame, appends the frame to a running record file, hands
// each image to the parse function of its stream, takes the shots of an
// image-sequence recording, and gives the frame buffer back to the SDK. Also
// the start and the join of the sequence's post-processing thread.
#include "frame_callback.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <string>

#include "ImgProc.h"
#include "PixelFormatRules.h"
#include "QXApiAdapter.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "shot_files.h"
#include "stream_parse.h"

namespace {

// The recording dialog's stream bits that need each shot: depth serves
// Depth, Point3D, D2RGB, RGB2D and Color3D; colour serves Color, D2RGB,
// RGB2D and Color3D.
constexpr int kShotDepthBits = 0xF1;
// The depth and colour masks overlap in 0xE0. A recording with bit 0x20 therefore writes both
// depth and colour files, while 0x10 meets the depth mask alone.
constexpr int kShotColorBits = 0xE2;
constexpr int kShotLeftIrBit = 0x04;
constexpr int kShotRightIrBit = 0x08;

constexpr int kRgbBytes = 3;
// Eight date digits, the underscore and six time digits make 15; the buffer in shot_time_stamp
// adds one for the terminator.
constexpr size_t kStampLength = 15;  // "YYYYmmdd_HHMMSS"
constexpr long long kMsPerSecond = 1000;

// What each stream queued in this frame; an image of size 0 queued nothing.
// Kept per thread so a frame reuses the arrays of the last one.
struct FrameCaches {
    QX_IMAGE_CACHE depth;
    QX_IMAGE_CACHE color;
    QX_IMAGE_CACHE left_ir;
    QX_IMAGE_CACHE right_ir;

    // Has to run before each frame: a leftover size would make queued() report an image that this
    // frame did not bring. clear() empties the vectors but in practice keeps their memory, which
    // is the point of reusing them.
    void reset() {
        for (QX_IMAGE_CACHE* cache : {&depth, &color, &left_ir, &right_ir}) {
            cache->size = 0;
            cache->width = 0;
            cache->height = 0;
            cache->componentID = 0;
            cache->pixelFormat = 0;
            cache->data.clear();
            cache->points.clear();
            cache->depth_raw.clear();
            cache->aux.clear();
        }
    }
};

bool queued(const QX_IMAGE_CACHE& cache) { return cache.size > 0; }

int image_count_of(const QX_FRAME_DATA& frame) {
    // The count comes from the SDK and bounds the loops over frame.image, so it is forced into the
    // range 0 to QX_FRAME_MAX_IMAGES.
    if (frame.validCount < 0) return 0;
    return frame.validCount < QX_FRAME_MAX_IMAGES ? frame.validCount : QX_FRAME_MAX_IMAGES;
}

// Keeps the raw XYZ48 values of the frame's depth image for its point file.
void keep_xyz48_values(OrvantisDevice& device, const QX_IMAGE_DATA& image) {
    // The copy below trusts width and height for its length. An incomplete image would make it
    // read past the buffer, so such an image leaves xyz48_shot empty.
    if (!orvantis::image_is_whole(image)) return;
    const auto* values = reinterpret_cast<const int16_t*>(image.buffer);
    const size_t count =
        static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * orvantis::kXyz48ValuesPerPixel;
    device.xyz48_shot.assign(values, values + count);
}

void parse_images(CallbackData& data, OrvantisDevice& device, const QX_FRAME_DATA& frame, FrameCaches& caches) {
    const int count = image_count_of(frame);
    for (int i = 0; i < count; ++i) {
        // This copies the descriptor, not the pixels: image.buffer still points into the frame's
        // buffer, which goes back to the SDK at the end of frameCallback.
        QX_IMAGE_DATA image = frame.image[i];
        if (image.buffer == nullptr) continue;
        switch (image.componentID) {
        case QX_COMPONENT_DEPTH:
            // A stream without a parse function is skipped, and for depth that includes keeping
            // the XYZ48 values, as no shot could follow from it.
            if (data.parse_depth == nullptr) break;
            // The raw values serve the point file of a shot, so the copy is spared while no
            // recording runs.
            if (image.pixelFormat == QX_PIXEL_FORMAT_XYZ48 && device.recording.load()) {
                keep_xyz48_values(device, image);
            }
            data.parse_depth(&data, image, caches.depth);
            break;
        case QX_COMPONENT_COLOR:
            if (data.parse_color != nullptr) data.parse_color(&data, image, caches.color);
            break;
        case QX_COMPONENT_LEFT_IR:
            if (data.parse_ir_left != nullptr) data.parse_ir_left(&data, image, caches.left_ir);
            break;
        case QX_COMPONENT_RIGHT_IR:
            if (data.parse_ir_right != nullptr) data.parse_ir_right(&data, image, caches.right_ir);
            break;
        default:
            break;
        }
    }
}

// ---- shot files ----

bool write_image(const std::string& path, const cv::Mat& image) {
    // imwrite throws for some failures, such as an unknown extension. Turning that into false
    // keeps one bad file from ending the whole shot through the handler in frameCallback.
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

size_t pixels_of(const QX_IMAGE_CACHE& image) {
    // Both factors are widened before multiplying so that a large image cannot overflow int. A
    // negative size would turn into a huge number, which is why callers test has_shape first.
    return static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
}

bool has_shape(const QX_IMAGE_CACHE& image) { return image.width > 0 && image.height > 0; }

// Writes an RGB image as BGR (the codec's order); false when the image is
// not a whole RGB image.
bool write_rgb_image(const std::string& path, const QX_IMAGE_CACHE& image) {
    if (!has_shape(image) || image.pixelFormat != QX_PIXEL_FORMAT_RGB ||
        image.data.size() < pixels_of(image) * kRgbBytes) {
        return false;
    }
    // The Mat wraps the cached bytes without copying, and the constructor wants a non-const
    // pointer. The bytes are just read: the conversion writes to a separate Mat.
    const cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<uint8_t*>(image.data.data()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    write_image(path, bgr);
    return true;
}

bool write_mono16(const std::string& path, const std::vector<uint8_t>& bytes, int width, int height) {
    // The size is checked before the product is formed. A 640 x 480 image needs 640 * 480 * 2 =
    // 614400 bytes; with fewer, the Mat would reach past the vector.
    if (width <= 0 || height <= 0 ||
        bytes.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint16_t)) {
        return false;
    }
    const cv::Mat depth(height, width, CV_16UC1, const_cast<uint8_t*>(bytes.data()));
    write_image(path, depth);
    return true;
}

// Playback and live capture each own a filter pipeline. The reference is to the device's own
// object, so the shots run through the same settings and calibration as that source.
orvantis::post_processing_filters_v2& pipeline_of(OrvantisDevice& device) {
    return device.file_stream_flag ? device.rec_file_wrapper.filters : device.cam_wrapper.filters;
}

// The point file of an XYZ48 shot: one line per pixel with depth, its
// point and the colour the rendered depth gave it.
void write_xyz48_points(const std::string& path, const OrvantisDevice& device, const cv::Mat& rgb) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    const size_t pixels = static_cast<size_t>(rgb.rows) * static_cast<size_t>(rgb.cols);
    const std::vector<int16_t>& values = device.xyz48_shot;
    // frameCallback empties xyz48_shot for each frame, so when no values were kept the sizes
    // differ and the file stays without points. The colours are addressed by a running pixel
    // index, which needs rows without padding.
    if (values.size() == pixels * orvantis::kXyz48ValuesPerPixel && rgb.isContinuous()) {
        const float scale = device.depth_scale;
        constexpr float kRound = 0.5f;
        for (size_t i = 0; i < pixels; ++i) {
            const int16_t* xyz = &values[i * orvantis::kXyz48ValuesPerPixel];
            // A pixel whose third value is 0 has no depth and writes no line, so the file can hold
            // fewer lines than the image has pixels.
            if (xyz[2] == 0) continue;
            const uint8_t* colour = rgb.data + i * kRgbBytes;
            std::fprintf(file, "%f %f %f %d %d %d\n", xyz[0] * scale + kRound, xyz[1] * scale + kRound,
                         xyz[2] * scale + kRound, colour[0], colour[1], colour[2]);
        }
    }
    std::fclose(file);
}

// An XYZ48 depth shot: the undistorted depth part, its rendering and its
// points; none of them goes into the name lists.
void write_xyz48_shot(OrvantisDevice& device, const QX_IMAGE_CACHE& depth, const std::string& jpg,
                      const std::string& png) {
    if (!has_shape(depth) || depth.data.size() < pixels_of(depth) * sizeof(uint16_t)) return;
    orvantis::post_processing_filters_v2& pipeline = pipeline_of(device);
    const cv::Mat raw(depth.height, depth.width, CV_16UC1, const_cast<uint8_t*>(depth.data.data()));
    cv::Mat undistorted;
    // The maps hold one source position per pixel and fit just one resolution. When their size
    // differs from the image, the depth is used as it is.
    if (pipeline.depth_map_x.size() == pixels_of(depth) && pipeline.depth_map_y.size() == pixels_of(depth)) {
        const cv::Mat map_x(depth.height, depth.width, CV_32FC1, pipeline.depth_map_x.data());
        const cv::Mat map_y(depth.height, depth.width, CV_32FC1, pipeline.depth_map_y.data());
        // Nearest-neighbour sampling keeps measured depth values; interpolation would invent
        // distances between an object's edge and its background. Positions outside the source
        // become 0, the value for no depth.
        cv::remap(raw, undistorted, map_x, map_y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    } else {
        undistorted = raw.clone();
    }
    // Allocated here because the converter writes straight into rgb.data. A freshly created Mat
    // has no row padding, which write_xyz48_points relies on.
    cv::Mat rgb(depth.height, depth.width, CV_8UC3);
    if (orvantis::ImgProc::cvtColor(undistorted.data, rgb.data, depth.width, depth.height, orvantis::kCodeDepthRender,
                                    0, device.cam_wrapper.render_mode.load(), device.depth_scale) != 0) {
        // When rendering fails, none of the three files is written, so a shot does not leave a
        // depth image without its picture and points.
        return;
    }
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    write_image(jpg, bgr);
    // The PNG holds the 16-bit depth values, while the JPEG above is the coloured rendering for
    // viewing.
    write_image(png, undistorted);
    std::string points = png;
    // The point file takes its name from the PNG in two steps: depth_S_3.png becomes depth_S_3.xyz
    // and then Point3D_S_3.xyz, so stamp and index still tie it to the shot.
    rename_file_name(points, "png", "xyz");
    rename_file_name(points, "depth", "Point3D");
    write_xyz48_points(points, device, rgb);
}

void write_depth_shot(OrvantisDevice& device, QX_IMAGE_CACHE& depth, const std::string& stamp, int index) {
    const std::string jpg = orvantis::shot_file_name(device.image_folder, "depth_", stamp, index, ".jpg");
    const std::string png = orvantis::shot_file_name(device.image_folder, "depth_", stamp, index, ".png");
    orvantis::post_processing_filters_v2& pipeline = pipeline_of(device);
    // XYZ48 depth with calibration data has its own route, which undistorts and renders here and
    // writes points. Other depth, and XYZ48 without calibration, goes through the filter pipeline.
    if (depth.pixelFormat == QX_PIXEL_FORMAT_XYZ48 && pipeline.get_current_depth_calib_data() != nullptr) {
        write_xyz48_shot(device, depth, jpg, png);
        return;
    }
    const std::vector<QX_IMAGE_CACHE> result =
        pipeline.orvantis_image_process(depth, device.cam_wrapper.render_mode.load(), 0, device.depth_scale);
    if (result.empty()) return;
    // Each list gains a name just when its own image passed the format and size check, so one can
    // be longer than the other and the same position need not mean the same shot.
    if (write_rgb_image(jpg, result.front())) device.depth_jpg_files.push_back(jpg);
    if (write_mono16(png, result.front().depth_raw, result.front().width, result.front().height)) {
        device.depth_png_files.push_back(png);
    }
}

void write_color_shot(OrvantisDevice& device, QX_IMAGE_CACHE& color, const std::string& stamp, int index) {
    // The render mode and depth scale are passed as zeros because colour has no depth to render.
    // An empty result means the pipeline produced no image, and the shot then has no colour file.
    const std::vector<QX_IMAGE_CACHE> result = pipeline_of(device).orvantis_image_process(color, 0, 0, 0.0f);
    if (result.empty()) return;
    const std::string png = orvantis::shot_file_name(device.image_folder, "color_", stamp, index, ".png");
    if (write_rgb_image(png, result.front())) device.color_png_files.push_back(png);
}

void write_ir_shot(OrvantisDevice& device, QX_IMAGE_CACHE& ir, const char* prefix, const std::string& stamp,
                   int index) {
    const std::vector<QX_IMAGE_CACHE> result = pipeline_of(device).orvantis_image_process(ir, 0, 0, 0.0f);
    if (result.empty()) return;
    const QX_IMAGE_CACHE& image = result.front();
    int type = 0;
    size_t bytes_per_pixel = 0;
    // The pixel format picks both the Mat type and the byte count for the size check, and the two
    // must agree. MONO16 takes two bytes per pixel and MONO one; another format writes nothing.
    if (image.pixelFormat == QX_PIXEL_FORMAT_MONO16) {
        type = CV_16UC1;
        bytes_per_pixel = sizeof(uint16_t);
    } else if (image.pixelFormat == QX_PIXEL_FORMAT_MONO) {
        type = CV_8UC1;
        bytes_per_pixel = 1;
    } else {
        return;
    }
    if (!has_shape(image) || image.data.size() < pixels_of(image) * bytes_per_pixel) return;
    const cv::Mat mono(image.height, image.width, type, const_cast<uint8_t*>(image.data.data()));
    // Infrared files are not entered in a name list, unlike the depth and colour files above.
    write_image(orvantis::shot_file_name(device.image_folder, prefix, stamp, index, ".png"), mono);
}

// One shot: every stream that queued an image in this frame and that the
// recording asks for writes its files.
void write_shot(OrvantisDevice& device, const QX_FRAME_DATA& frame, FrameCaches& caches) {
    // Taken once for all streams: files of one shot share stamp and index and differ by prefix and
    // extension, which is how they can be matched later.
    const std::string stamp = orvantis::shot_time_stamp();
    const int index = device.image_index;
    const int types = device.image_types;
    const int count = image_count_of(frame);
    for (int i = 0; i < count; ++i) {
        switch (frame.image[i].componentID) {
        case QX_COMPONENT_DEPTH:
            // Both tests are needed: the frame may list a depth image that the parse step did not
            // queue, and a queued image may belong to a stream the recording does not ask for.
            if (queued(caches.depth) && (types & kShotDepthBits) != 0) {
                write_depth_shot(device, caches.depth, stamp, index);
            }
            break;
        case QX_COMPONENT_COLOR:
            if (queued(caches.color) && (types & kShotColorBits) != 0) {
                write_color_shot(device, caches.color, stamp, index);
            }
            break;
        case QX_COMPONENT_LEFT_IR:
            if (queued(caches.left_ir) && (types & kShotLeftIrBit) != 0) {
                write_ir_shot(device, caches.left_ir, "leftIR_", stamp, index);
            }
            break;
        case QX_COMPONENT_RIGHT_IR:
            if (queued(caches.right_ir) && (types & kShotRightIrBit) != 0) {
                write_ir_shot(device, caches.right_ir, "rightIR_", stamp, index);
            }
            break;
        default:
            break;
        }
    }
}

// The shot step of an image-sequence recording; true when this frame took
// the last shot.
bool shot_step(OrvantisDevice& device, const QX_FRAME_DATA& frame, FrameCaches& caches) {
    // Tested first without the lock, so frames outside a recording do not touch record_mutex. The
    // test is repeated under the lock because the recording may end in between.
    if (!device.recording.load()) return false;
    std::lock_guard<std::mutex> lock(record_mutex);
    if (!device.recording.load() || device.save_mode != STREAM_SAVE_IMAGES || device.image_count <= 0 ||
        device.image_index >= device.image_count) {
        return false;
    }
    write_shot(device, frame, caches);
    // Advances after the files are written. If write_shot throws, the index stays and the next
    // frame tries the same shot again.
    ++device.image_index;
    // With image_count 3 the indices 0, 1 and 2 are written and the third call returns true. Later
    // frames stop at the range check above, so the post-processing is started once per sequence.
    return device.image_index == device.image_count;
}

std::string format_text(const char* format, const void* pointer, int value) {
    // The format must take a pointer and then an int. snprintf cuts longer text to 95 characters
    // and still terminates it.
    char text[96];
    std::snprintf(text, sizeof text, format, pointer, value);
    return text;
}

}  // namespace

// Counts the frame, records it, parses it, takes the shot and returns the buffer. From the null
// check on, each path leads to the enqueue at the end, errors included; an early return added in
// between would cost the SDK a buffer.
void frameCallback(QX_FRAME_DATA* frame, void* user) {
    auto* data = static_cast<CallbackData*>(user);
    if (frame == nullptr || data == nullptr) return;
    const int32_t number = data->frame_count + 1;
    data->frame_count = number;
    LOG_DEBUG("=== Get frame " << number);

    try {
        // Without an owner the frame is just counted and its buffer returned.
        if (data->owner != nullptr) {
            OrvantisDevice& device = *data->owner;
            thread_local FrameCaches caches;
            caches.reset();
            // Values of the previous frame would pass the size check in write_xyz48_points at the
            // same resolution and end up in the wrong shot.
            device.xyz48_shot.clear();
            // Comes before parsing, so a frame that fails to parse has already been handed to the
            // recording.
            device.queue_frame_records(*frame);
            parse_images(*data, device, *frame, caches);
            // The post-processing start may wait for an earlier run;
            // record_mutex is not held then.
            if (shot_step(device, *frame, caches)) device.start_post_thread();
        }
    } catch (const std::exception& error) {
        // Catching here keeps the exception from unwinding into the fetch thread and lets the
        // buffer still be returned.
        LOG_ERROR("Frame " << number << " dropped: " << error.what());
    }

    LOG_DEBUG(format_text("=== Callback: Re-enqueue buffer(%p, %d)", frame->userBuffer, frame->bufferSize));
    // From here on the SDK may fill the buffer again, so nothing may keep a pointer into it. The
    // log line above reads the frame before that point.
    QXAdapterEnqueueBuffer(data->handle, frame->userBuffer, static_cast<uint32_t>(frame->bufferSize));
}

// ---- shot names ----

namespace orvantis {

std::string shot_time_stamp() {
    using namespace std::chrono;
    // Both parts come from one reading of the clock. Two readings could straddle a second and pair
    // the new second with the old milliseconds.
    const auto now = system_clock::now();
    const long long ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % kMsPerSecond;
    // The cast cuts off the fraction before conversion, so the second cannot be rounded up while
    // ms still belongs to the one before.
    const std::time_t secs = system_clock::to_time_t(time_point_cast<seconds>(now));
    std::tm local{};
    ::localtime_r(&secs, &local);
    char text[kStampLength + 1];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    // The milliseconds are not padded: 7 ms gives YYYYmmdd_HHMMSS_7.
    return std::string(text) + "_" + std::to_string(ms);
}

std::string shot_file_name(const std::string& folder, const std::string& prefix, const std::string& stamp, int index,
                           const std::string& extension) {
    // No separator is added after the folder, so it must end with one. Prefix "depth_", stamp S,
    // index 3 and ".jpg" give depth_S_3.jpg.
    return folder + prefix + stamp + "_" + std::to_string(index) + extension;
}

}  // namespace orvantis

void rename_file_name(std::string& path, const std::string& pattern, const std::string& replacement) {
    // Just the part after the last slash or backslash is changed, so a folder named like the
    // pattern survives: in a/depth/depth_1.png replacing "depth" by "Point3D" gives
    // a/depth/Point3D_1.png. The pattern is a regular expression, and each match in the name is
    // replaced.
    const size_t slash = path.find_last_of("/\\");
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(name_start);
    path = path.substr(0, name_start) + std::regex_replace(name, std::regex(pattern), replacement);
}

// ---- the post-processing thread's start and join ----

void OrvantisDevice::start_post_thread() {
    std::lock_guard<std::mutex> lock(post_mutex);
    // A finished thread also has to be joined before its object is used again, so an earlier run
    // is told to stop and waited for, whether or not it is still working.
    if (post_joinable) {
        post_exit.store(true);
        post_thread.destroy();
        post_joinable = false;
    }
    // Cleared after the join; done sooner, the earlier run could miss its request to stop and the
    // join would wait for all its work.
    post_exit.store(false);
    // The thread receives this device as a bare pointer, so it must be joined before the device is
    // destroyed.
    if (post_thread.create(images_post_processing, this) == 0) {
        post_joinable = true;
    } else {
        post_exit.store(true);
        LOG_ERROR("The image-sequence post-processing thread did not start");
    }
}

// Takes no lock and does not wait, so the thread may still be running on return;
// try_images_post_processing_exit is the call that also joins.
void OrvantisDevice::request_post_exit() { post_exit.store(true); }

void OrvantisDevice::try_images_post_processing_exit() {
    // The thread's own end reaches here through the panel's stop: it never
    // waits for itself, and the UI may hold post_mutex while joining it.
    if (on_post_thread()) {
        post_exit.store(true);
        return;
    }
    std::lock_guard<std::mutex> lock(post_mutex);
    // Set under the lock, so a start running at the same moment cannot clear the request
    // afterwards.
    post_exit.store(true);
    // The flag lets this be called repeatedly, or with no thread started. A caller on another
    // thread finds the post-processing ended on return.
    if (post_joinable) {
        post_thread.destroy();
        post_joinable = false;
    }
}
