// The image-sequence post-processing thread: once the last shot was taken it
// reads the shots back, writes the files derived from them (depth points,
// depth registered to the colour image, colour registered to the depth
// image, coloured point clouds of both), deletes the shots that were taken
// only as intermediates, and ends the recording through the panel.
#include <QXApi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ImgProc.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "recording_hooks.h"
#include "shot_files.h"

namespace {

// Data-type bits of an image sequence.
constexpr int kSaveDepthBit = 0x01;
constexpr int kSaveColorBit = 0x02;
constexpr int kSavePoint3dBit = 0x10;
constexpr int kSaveDepthToColorBit = 0x20;
constexpr int kSaveColorToDepthBit = 0x40;
constexpr int kSaveColor3dBit = 0x80;

// A colour-to-depth pixel more than this many depth units behind the nearest
// point of its colour pixel is hidden by that point.
constexpr int kOcclusionMargin = 10;
constexpr double kHalf = 0.5;

// Publishes the running thread as the device's post-processing thread while
// it lives: the panel's stop, called from here, then only asks it to end.
class post_thread_mark {
public:
    explicit post_thread_mark(OrvantisDevice& device) : device_(device) {
        device_.post_thread_id.store(std::this_thread::get_id());
    }
    ~post_thread_mark() { device_.post_thread_id.store(std::thread::id{}); }
    post_thread_mark(const post_thread_mark&) = delete;
    post_thread_mark& operator=(const post_thread_mark&) = delete;

private:
    OrvantisDevice& device_;
};

// What one sequence works with, read once when the thread starts.
struct sequence_context {
    OrvantisDevice& device;
    void* owner;
    const orvantis::recording_hooks& hooks;
    const QX_CAMERA_CALIB_INFO* depth_calib;
    const QX_CAMERA_CALIB_INFO* color_calib;
    uint32_t color_lens_type;
    float depth_scale;
    int scheme;
};

orvantis::post_processing_filters_v2& pipeline_of(OrvantisDevice& device) {
    return device.file_stream_flag ? device.rec_file_wrapper.filters : device.cam_wrapper.filters;
}

// The colour calibration the pipeline works with: the one regenerated for
// the colour size when there is one, else the device's.
const QX_CAMERA_CALIB_INFO* color_calib_of(OrvantisDevice& device) {
    orvantis::post_processing_filters_v2& pipeline = pipeline_of(device);
    if (pipeline.new_color_calib) return pipeline.new_color_calib.get();
    if (pipeline.color_calib != nullptr) return pipeline.color_calib;
    return device.get_color_calib();
}

// ---- files ----

cv::Mat read_image(const std::vector<std::string>& files, size_t index, int flags, int type) {
    if (index >= files.size()) return {};
    try {
        cv::Mat image = cv::imread(files[index], flags);
        if (image.type() != type) return {};
        return image.isContinuous() ? image : image.clone();
    } catch (const cv::Exception&) {
        return {};
    }
}

void write_image(const std::string& path, const cv::Mat& image) {
    try {
        cv::imwrite(path, image);
    } catch (const cv::Exception& error) {
        LOG_DEBUG("image " << path << " not written: " << error.what());
    }
}

// The derived file's name: the shot's stream word replaced by `word`, and
// for point files "png" by "xyz".
std::string derived_path(std::string shot, const char* stream_word, const char* word, bool points) {
    if (points) rename_file_name(shot, "png", "xyz");
    rename_file_name(shot, stream_word, word);
    return shot;
}

// One line "%f %f %f %d %d %d\n" per point with a z: the point, then the
// red, green and blue of `bgr` at the same pixel (black when `bgr` is not an
// image of as many pixels).
void write_points(const std::string& path, const std::vector<QX_VECT_3F>& points, const cv::Mat& bgr) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        LOG_DEBUG("point file " << path << " cannot be created");
        return;
    }
    const bool coloured = bgr.type() == CV_8UC3 && bgr.isContinuous() && bgr.total() == points.size();
    for (size_t i = 0; i < points.size(); ++i) {
        const QX_VECT_3F& point = points[i];
        if (std::isnan(point.z)) continue;
        int red = 0, green = 0, blue = 0;
        if (coloured) {
            const uint8_t* pixel = bgr.data + i * 3;
            blue = pixel[0];
            green = pixel[1];
            red = pixel[2];
        }
        std::fprintf(file, "%f %f %f %d %d %d\n", point.x, point.y, point.z, red, green, blue);
    }
    std::fclose(file);
}

// ---- mapping ----

// Every pixel of a 16-bit depth image as a point of `calib`'s camera.
bool depth_points(const QX_CAMERA_CALIB_INFO* calib, const cv::Mat& depth, float scale,
                  std::vector<QX_VECT_3F>& points) {
    if (calib == nullptr || depth.empty()) return false;
    points.assign(depth.total(), QX_VECT_3F{});
    return QXMapDepthImageToPoint3d(calib, depth.cols, depth.rows, depth.ptr<uint16_t>(), points.data(), scale) ==
           QX_SUCCESS;
}

// Moves depth-camera points into the colour camera's frame.
bool to_color_frame(const QX_CAMERA_CALIB_INFO& color, std::vector<QX_VECT_3F>& points) {
    QX_CAMERA_EXTRINSIC inverse{};
    if (QXInvertExtrinsic(&color.extrinsic, &inverse) != QX_SUCCESS) return false;
    return QXMapPoint3dToPoint3d(&inverse, points.data(), static_cast<int32_t>(points.size()), points.data()) ==
           QX_SUCCESS;
}

QX_IMAGE_DATA bgr_image_over(const cv::Mat& image) {
    QX_IMAGE_DATA data{};
    data.buffer = image.data;
    data.width = image.cols;
    data.height = image.rows;
    data.size = static_cast<int32_t>(image.total() * image.elemSize());
    data.pixelFormat = QX_PIXEL_FORMAT_BGR;
    return data;
}

// The colour image the registrations read: the shot itself when the
// pipeline undistorted it already, else the shot undistorted here (black
// when that fails).
cv::Mat color_source(const sequence_context& context, const cv::Mat& color) {
    const bool undistorted = context.hooks.color_undistorted ? context.hooks.color_undistorted(context.owner) : false;
    if (undistorted) return color;
    cv::Mat out = cv::Mat::zeros(color.size(), CV_8UC3);
    if (context.color_calib == nullptr) return out;
    const QX_IMAGE_DATA source = bgr_image_over(color);
    QX_IMAGE_DATA destination = bgr_image_over(out);
    if (QXUndistortImage(context.color_calib, &source, nullptr, &destination, context.color_lens_type) != QX_SUCCESS) {
        out.setTo(cv::Scalar::all(0));
    }
    return out;
}

// ---- derived files of one shot ----

struct shot_paths {
    std::string depth_png;
    std::string depth_jpg;
    std::string color_png;
};

void write_point3d(const sequence_context& context, const shot_paths& paths, const cv::Mat& depth, const cv::Mat& jpg) {
    std::vector<QX_VECT_3F> points;
    if (!depth_points(context.depth_calib, depth, context.depth_scale, points)) return;
    write_points(derived_path(paths.depth_png, "depth", "Point3D", true), points, jpg);
}

// Depth registered to the colour image, its rendering, and its coloured
// points.
void write_depth_to_color(const sequence_context& context, const shot_paths& paths, const cv::Mat& depth,
                          const cv::Mat& color, const cv::Mat& source) {
    const int width = depth.cols;
    const int height = color.rows * depth.cols / color.cols;
    cv::Mat registered = cv::Mat::zeros(height, width, CV_16UC1);
    std::vector<QX_VECT_3F> points;
    const bool mapped =
        height > 0 && context.color_calib != nullptr &&
        depth_points(context.depth_calib, depth, context.depth_scale, points) &&
        to_color_frame(*context.color_calib, points) &&
        QXMapPoint3dToDepthImage(context.color_calib, points.data(), static_cast<uint32_t>(points.size()), width,
                                 height, registered.ptr<uint16_t>(), context.depth_scale) == QX_SUCCESS;
    if (!mapped) registered.setTo(cv::Scalar::all(0));

    cv::Mat resized;
    if (registered.empty()) {
        resized = cv::Mat::zeros(color.size(), CV_16UC1);
    } else {
        cv::resize(registered, resized, color.size(), 0, 0, cv::INTER_NEAREST);
    }
    write_image(derived_path(paths.depth_png, "depth", "D2RGB", false), resized);

    cv::Mat rgb(resized.size(), CV_8UC3);
    if (orvantis::ImgProc::depth_image_render(resized.data, rgb.data, resized.cols, resized.rows, context.scheme,
                                              context.depth_scale) == 0 &&
        !paths.depth_jpg.empty()) {
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        write_image(derived_path(paths.depth_jpg, "depth", "D2RGB", false), bgr);
    }

    if ((context.device.image_types & kSaveColor3dBit) == 0) return;
    std::vector<QX_VECT_3F> color_points;
    if (!depth_points(context.color_calib, resized, context.depth_scale, color_points)) return;
    write_points(derived_path(paths.depth_png, "depth", "Color3D(map_to_color)", true), color_points, source);
}

// The nearest depth that falls on each pixel of the colour camera's image
// plane (at the depth size) decides which depth pixels see the colour; the
// others are marked with column and row -1.
void hide_occluded(std::vector<QX_DEPTH_PIXEL>& pixels, int width, int height) {
    std::vector<uint16_t> nearest(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    auto inside = [&](const QX_DEPTH_PIXEL& pixel) {
        return pixel.x >= 0 && pixel.x < width && pixel.y >= 0 && pixel.y < height && pixel.depth != 0;
    };
    for (const QX_DEPTH_PIXEL& pixel : pixels) {
        if (!inside(pixel)) continue;
        uint16_t& cell = nearest[static_cast<size_t>(pixel.y) * width + pixel.x];
        if (cell == 0 || cell >= pixel.depth) cell = pixel.depth;
    }
    QXDepthImageFillEmptyRegion(nearest.data(), width, height);
    for (QX_DEPTH_PIXEL& pixel : pixels) {
        if (!inside(pixel)) continue;
        const uint16_t cell = nearest[static_cast<size_t>(pixel.y) * width + pixel.x];
        if (static_cast<int>(pixel.depth) - static_cast<int>(cell) > kOcclusionMargin) {
            pixel.x = -1;
            pixel.y = -1;
            pixel.depth = 0;
        }
    }
}

// Colour registered to the depth image and the depth shot's points coloured
// from it.
void write_color_to_depth(const sequence_context& context, const shot_paths& paths, const cv::Mat& depth,
                          const cv::Mat& source) {
    const int width = depth.cols;
    const int height = depth.rows;
    cv::Mat out = cv::Mat::zeros(height, width, CV_8UC3);
    std::vector<QX_VECT_3F> points;
    std::vector<QX_DEPTH_PIXEL> pixels(depth.total());
    const bool mapped = context.color_calib != nullptr &&
                        depth_points(context.depth_calib, depth, context.depth_scale, points) &&
                        to_color_frame(*context.color_calib, points) &&
                        QXMapPoint3dToDepth(context.color_calib, points.data(), static_cast<uint32_t>(points.size()),
                                            width, height, pixels.data(), context.depth_scale) == QX_SUCCESS;
    if (mapped) {
        hide_occluded(pixels, width, height);
        const int last_column = source.cols - 1;
        const int last_row = source.rows - 1;
        for (size_t i = 0; i < pixels.size(); ++i) {
            const QX_DEPTH_PIXEL& pixel = pixels[i];
            if (pixel.x < 0 || pixel.x >= width || pixel.y < 0 || pixel.y >= height || pixel.depth == 0) continue;
            const int column =
                std::min(static_cast<int>(static_cast<double>(pixel.x) * source.cols / width + kHalf), last_column);
            const int row =
                std::min(static_cast<int>(static_cast<double>(pixel.y) * source.rows / height + kHalf), last_row);
            out.at<cv::Vec3b>(static_cast<int>(i / width), static_cast<int>(i % width)) =
                source.at<cv::Vec3b>(row, column);
        }
    }
    write_image(derived_path(paths.color_png, "color", "RGB2D", false), out);

    if ((context.device.image_types & kSaveColor3dBit) == 0) return;
    std::vector<QX_VECT_3F> depth_cloud;
    if (!depth_points(context.depth_calib, depth, context.depth_scale, depth_cloud)) return;
    write_points(derived_path(paths.depth_png, "depth", "Color3D", true), depth_cloud, out);
}

// ---- the sequence ----

void remove_files(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        std::error_code error;
        std::filesystem::remove(file, error);
    }
}

void clear_recording_flag(OrvantisDevice& device) {
    std::lock_guard<std::mutex> lock(record_mutex);
    device.recording.store(false);
}

// The derived files of every shot. False when a stop from the panel ended
// the sequence at a Point3D step: no clean-up then.
bool derive_files(const sequence_context& context) {
    OrvantisDevice& device = context.device;
    const int types = device.image_types;
    const size_t shots = device.depth_png_files.size();
    const bool jpg_ok = device.depth_jpg_files.size() == shots;
    const bool pair_ok = jpg_ok && device.color_png_files.size() == shots;
    if (!pair_ok) LOG_DEBUG("image sequence: unequal shot lists, no registered images");

    for (size_t i = 0; i < shots; ++i) {
        const cv::Mat depth = read_image(device.depth_png_files, i, cv::IMREAD_UNCHANGED, CV_16UC1);
        const cv::Mat jpg = read_image(device.depth_jpg_files, i, cv::IMREAD_COLOR, CV_8UC3);
        const cv::Mat color = read_image(device.color_png_files, i, cv::IMREAD_COLOR, CV_8UC3);
        shot_paths paths;
        paths.depth_png = device.depth_png_files[i];
        if (i < device.depth_jpg_files.size()) paths.depth_jpg = device.depth_jpg_files[i];
        if (i < device.color_png_files.size()) paths.color_png = device.color_png_files[i];

        if ((types & kSavePoint3dBit) != 0 && jpg_ok) {
            if (!depth.empty() && !jpg.empty()) write_point3d(context, paths, depth, jpg);
            if (!device.recording.load()) {
                // Stopped from the panel meanwhile.
                if (context.hooks.clear_recording) context.hooks.clear_recording(context.owner);
                if (context.hooks.add_log) {
                    context.hooks.add_log(context.owner, "Continuous shooting completed: " + device.image_folder);
                }
                clear_recording_flag(device);
                return false;
            }
        }
        const bool pair = pair_ok && !depth.empty() && !color.empty();
        if (pair && (types & kSaveDepthToColorBit) != 0) {
            const cv::Mat source = color_source(context, color);
            write_image(derived_path(paths.color_png, "color", "undistort_color", false), source);
            write_depth_to_color(context, paths, depth, color, source);
        }
        if (pair && (types & kSaveColorToDepthBit) != 0) {
            write_color_to_depth(context, paths, depth, color_source(context, color));
        }
        if (device.post_exit.load()) break;
    }
    return true;
}

void clean_up(const sequence_context& context) {
    OrvantisDevice& device = context.device;
    if ((device.image_types & kSaveDepthBit) == 0) {
        remove_files(device.depth_png_files);
        remove_files(device.depth_jpg_files);
    }
    if ((device.image_types & kSaveColorBit) == 0) remove_files(device.color_png_files);
    clear_recording_flag(device);
    if (context.hooks.clear_recording) context.hooks.clear_recording(context.owner);
    context.hooks.stop_recording(context.owner);
}

}  // namespace

void* images_post_processing(void* arg) {
    auto* device = static_cast<OrvantisDevice*>(arg);
    if (device == nullptr) return nullptr;
    const post_thread_mark mark(*device);
    const orvantis::recording_hooks& hooks = device->record_hooks;
    void* owner = device->owner_model;
    if (owner == nullptr || !hooks.stop_recording || (hooks.panel_ready && !hooks.panel_ready(owner))) {
        // Nobody can take the end of the sequence: it ends here, so the
        // device does not stay recording for ever.
        LOG_DEBUG("image sequence without a panel: no post-processing");
        clear_recording_flag(*device);
        return nullptr;
    }

    orvantis::post_processing_filters_v2& pipeline = pipeline_of(*device);
    const sequence_context context{*device,
                                   owner,
                                   hooks,
                                   pipeline.get_current_depth_calib_data(),
                                   color_calib_of(*device),
                                   static_cast<uint32_t>(device->get_color_lens_type()),
                                   device->depth_scale,
                                   device->cam_wrapper.render_mode.load()};
    try {
        if (!device->depth_png_files.empty() && !device->post_exit.load() && !derive_files(context)) return nullptr;
    } catch (const std::exception& error) {
        // The sequence still ends, with what was written so far.
        LOG_ERROR("image-sequence post-processing: " << error.what());
    }
    clean_up(context);
    return nullptr;
}
