// The viewer's image primitives: static functions only, one source unit per
// family (pixel formats, depth colouring, IR stretches, point-cloud files,
// hole filling, colour-to-depth mapping). Every function runs on its
// caller's thread; only the depth colour table is shared (render_mutex).
#pragma once

#include <QXApi.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "QXImageCache.h"
#include "geometry.h"

namespace orvantis {

class ImgProc {
public:
    ImgProc() = delete;

    // ---- pixel formats (ImgProcPixelFormat.cpp) ----
    // Converts width x height pixels by conversion code 0..21 into a
    // destination the caller sized: 0 on success, -1 for an unknown code or
    // an image the code cannot convert (destination untouched).
    static int cvtColor(const void* source, void* destination, int width, int height, int code, int size, int scheme,
                        float scale);
    static int decodeCsiRaw10(const uint8_t* packed, uint16_t* out, int width, int height);
    static int decodeCsiRaw12(const uint8_t* packed, uint16_t* out, int width, int height);
    static int parseCsiRaw10(const uint8_t* packed, cv::Mat& out, int width, int height);
    static int parseCsiRaw12(const uint8_t* packed, cv::Mat& out, int width, int height);
    static void parseXYZ48(const int16_t* xyz, int16_t* depth, QX_VECT_3F* points, int width, int height, float scale);
    static void BGRToRGB(const uint8_t* source, int width, int height, uint8_t* destination);
    static void monoToRGB(const uint8_t* source, int width, int height, uint8_t* destination);
    static void lrgbtosrgb(const uint8_t* source, uint8_t* destination, int width, int height, float sx, float sy);

    // ---- depth colouring (ImgProcDepthRender.cpp) ----
    // Scheme 0 Classic, 1 Autumn, 2 Turbo, any other grey; RGB out. 0, or -1
    // with one log line when OpenCV refuses the image.
    static int depth_image_render(const void* source, void* destination, int width, int height, int scheme,
                                  float scale);
    static void depth_image_render_classic(const void* source, void* destination, int width, int height, float scale);
    static void depth_image_render_autumn(const void* source, void* destination, int width, int height);
    static void depth_image_render_turbo(const void* source, void* destination, int width, int height);
    static void CreateRenderMapImage(int index, int first, int last, bool reverse);
    // The colour table of the current Autumn/Turbo scheme (1 x 256, BGR) and
    // the mapper row it was built from (-1 before the first).
    static cv::Mat render;
    static std::mutex render_mutex;
    static int m_render_index;

    // ---- IR stretches (ImgProcIrStretch.cpp) ----
    static int GrayIR_linearStretch(const cv::Mat& source, cv::Mat& destination);
    static int GrayIR_linearStretch_multi(const cv::Mat& source, cv::Mat& destination, double gain);
    static int GrayIR_linearStretch_std(const cv::Mat& source, cv::Mat& destination, double gain);
    static int GrayIR_nonlinearStretch_log2(const cv::Mat& source, cv::Mat& destination, double gain);
    static int GrayIR_nonlinearStretch_hist(const cv::Mat& source, cv::Mat& destination);

    // ---- point-cloud files (ImgProcPointCloud.cpp) ----
    // False when the file cannot be opened, written or closed.
    static bool export_point3d_to_ply(const std::string& path, QX_IMAGE_CACHE frame, int width, int height);
    static bool export_point3d_to_xyz(const std::string& path, QX_IMAGE_CACHE frame, int width, int height);

    // ---- hole filling (ImgProcHoleFill.cpp) ----
    static int do_depth_fill_hole(QX_IMAGE_DATA* image, int kernel, int max_hole);

    // ---- colour-to-depth mapping (ImgProcColorToDepth.cpp) ----
    static int qx_map_color_to_depth_coordinate(const QX_CAMERA_CALIB_INFO* depth_calib, int depth_width,
                                                int depth_height, const uint16_t* depth,
                                                const QX_CAMERA_CALIB_INFO* color_calib, int color_width,
                                                int color_height, const uint8_t* color, uint8_t* output,
                                                unsigned unused, float depth_scale);
};

// Plane fit of a region's points (ImgProcPointCloud.cpp): true when a plane
// was fitted, else false with all three outputs NaN.
bool pointcloud_plane_test(std::vector<QX_VECT_3F>& points, float& mean_distance, float& plane_distance,
                           float& planarity);
std::array<float, 4> plane_from_point_and_normal(const float3& point, const float3& normal);

}  // namespace orvantis
