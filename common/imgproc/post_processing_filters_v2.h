// The per-device frame pipeline of the viewer: turns parsed frames into the
// images the views show. It undistorts ToF depth in place, converts one frame
// by pixel format into a displayable image, or pairs the newest depth frame
// with the newest colour frame and registers them, using calibrations and
// undistortion tables regenerated for the delivered resolutions.
//
// Units: post_processing_filters_v2.cpp (object, ToF step, pairing, cache
// copy), post_processing_entry.cpp (the entry), post_processing_calib.cpp
// (calibrations and remap tables), post_processing_display.cpp (display
// conversion), post_processing_registration.cpp (registration and Color3D).
//
// All work runs on the caller's thread; the pipeline starts no thread. The
// owner's processing thread alone uses the pairing queues, slots and flags.
// The live fetch thread builds the tables before it queues the frames that
// need them, and calls the entry in display mode concurrently with the
// processing thread: the ToF maps are therefore guarded by tof_mutex.
#pragma once

#include <QXApi.h>
#include <turbojpeg.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

#include "QXImageCache.h"
#include "Queue.h"

namespace orvantis {

// Serialises every TurboJPEG decode of the process, whichever pipeline's
// decompressor it uses.
extern std::mutex jpeg_decode_lock;

// Largest decoded JPEG side accepted: a header claiming more is refused
// before anything is allocated.
inline constexpr int kMaxJpegSide = 8192;

// Decodes `size` bytes of JPEG into `rgb` (3 bytes per pixel) under
// jpeg_decode_lock, giving its width and height; false (and `rgb` and the
// sizes as they were) when there is no decompressor, the header or the data
// cannot be read, or the image is larger than kMaxJpegSide on a side.
bool decode_jpeg_rgb(tjhandle decompressor, const uint8_t* bytes, unsigned long size, std::vector<uint8_t>& rgb,
                     int& width, int& height);

// Copies the header values (size, width, height, componentID, pixelFormat;
// not reserved) and each of data, points, depth_raw and aux whose source
// array is non-empty; an empty source array leaves the destination's as it
// is.
void qx_imagecache_copy(const QX_IMAGE_CACHE& source, QX_IMAGE_CACHE& destination);

class post_processing_filters_v2 {
public:
    // Lens type code selecting the fisheye model; any other value selects the
    // standard 12-coefficient model.
    static constexpr int kLensFisheye = 1;
    // Capacity of each pairing queue.
    static constexpr uint64_t kPairQueueCapacity = 2;

    // Queues ready, decompressor made, no calibration, tables empty.
    post_processing_filters_v2();
    ~post_processing_filters_v2();
    post_processing_filters_v2(const post_processing_filters_v2&) = delete;
    post_processing_filters_v2& operator=(const post_processing_filters_v2&) = delete;

    // ---- entry (post_processing_entry.cpp) ----
    // Runs the ToF step on the frame, then display conversion (mode 0: one
    // image) or registration (other modes: four images or none).
    std::vector<QX_IMAGE_CACHE> orvantis_image_process(QX_IMAGE_CACHE& frame, int scheme, int mode, float depth_scale);

    // ---- ToF step, pairing, accessors (post_processing_filters_v2.cpp) ----
    // Undistorts a DEPTH16 frame in place while tof_undistort is on; true
    // when it did.
    bool doTofDepthImageUndistort(QX_IMAGE_CACHE& frame);
    // Takes at most one frame from each pairing queue into its slot; true
    // when both new-frame flags are set.
    bool get_new_rgbd_frame();
    bool get_new_depth_frame();
    bool get_new_color_frame();
    void clear_new_frame_status();
    // Frees the regenerated calibrations, empties the undistortion tables,
    // the pairing queues, the slots and the new-frame flags. The ToF maps
    // stay.
    void release_data();
    // new_depth_calib when it exists, else depth_calib.
    QX_CAMERA_CALIB_INFO* get_current_depth_calib_data();
    // Hands result caches back once their images were passed on, so the
    // next results reuse their storage instead of allocating and faulting
    // in fresh frame-sized arrays. Any thread; `used` is left empty.
    void recycle(std::vector<QX_IMAGE_CACHE>& used);
    // Status of QXMapDepthImageToPoint3d for the frame's width, height and
    // data; points must hold width x height entries.
    QX_STATUS orvantis_depth_to_point3d(const QX_CAMERA_CALIB_INFO* calibration, float depth_scale,
                                        const QX_IMAGE_CACHE& frame, QX_VECT_3F* points);

    // ---- display conversion (post_processing_display.cpp) ----
    // Exactly one image; the input is not modified.
    std::vector<QX_IMAGE_CACHE> orvantis_image_display(const QX_IMAGE_CACHE& frame, int scheme, float depth_scale);

    // ---- calibrations and remap tables (post_processing_calib.cpp) ----
    // Build the stream's tables from the device calibration unless built;
    // false when width or height is 0.
    bool orvantis_image_create_default_color_remapper(int width, int height);
    bool orvantis_image_create_leftIR_remapper(int width, int height);
    bool orvantis_image_create_rightIR_remapper(int width, int height);
    // Make the regenerated calibration and its tables unless made; false
    // when width or height is 0 or the calibration cannot be allocated.
    bool orvantis_image_create_new_depth_calib(int width, int height);
    bool orvantis_image_create_new_color_calib(int width, int height);
    // The reduced intrinsic (9 entries) for that resolution.
    bool orvantis_image_gen_new_depth_cam_intr(int width, int height, std::vector<float>& intrinsic);
    bool orvantis_image_gen_new_color_cam_intr(int width, int height, std::vector<float>& intrinsic);
    // The scaled intrinsic (9 entries) for that resolution.
    bool orvantis_image_get_depth_cam_intr(int width, int height, std::vector<float>& intrinsic);
    bool orvantis_image_get_color_cam_intr(int width, int height, std::vector<float>& intrinsic);
    bool orvantis_image_get_leftIR_cam_intr(int width, int height, std::vector<float>& intrinsic);
    bool orvantis_image_get_rightIR_cam_intr(int width, int height, std::vector<float>& intrinsic);
    // The 12 distortion coefficients.
    bool orvantis_image_get_depth_cam_distortion(std::vector<float>& distortion);
    bool orvantis_image_get_color_cam_distortion(std::vector<float>& distortion);
    bool orvantis_image_get_leftIR_cam_distortion(std::vector<float>& distortion);
    bool orvantis_image_get_rightIR_cam_distortion(std::vector<float>& distortion);
    // The 16 extrinsic values of the colour camera.
    bool orvantis_image_get_color_cam_extrinsic(std::vector<float>& extrinsic);

    // ---- registration and Color3D (post_processing_registration.cpp) ----
    // Four images when a new pair was registered, else none.
    std::vector<QX_IMAGE_CACHE> orvantis_image_registration(QX_IMAGE_CACHE& frame, int scheme, float depth_scale);
    void orvantis_do_register(QX_IMAGE_CACHE& depth, QX_IMAGE_CACHE& color, QX_IMAGE_CACHE& result0,
                              QX_IMAGE_CACHE& result1, QX_IMAGE_CACHE& result2, QX_IMAGE_CACHE& result3, int scheme,
                              float depth_scale);
    // One image when a new pair was mapped, else none.
    std::vector<QX_IMAGE_CACHE> orvantis_map_color3D(QX_IMAGE_CACHE& frame, int scheme, float depth_scale);
    void orvantis_map_color_to_depth(QX_IMAGE_CACHE& depth, QX_IMAGE_CACHE& color, QX_IMAGE_CACHE& result, int scheme,
                                     float depth_scale);

    // ---- members, set by the owner before capture (switches at any time) ----
    // The device's calibrations: owned by the device wrapper, never freed here.
    QX_CAMERA_CALIB_INFO* depth_calib = nullptr;
    QX_CAMERA_CALIB_INFO* color_calib = nullptr;
    QX_CAMERA_CALIB_INFO* left_ir_calib = nullptr;   // live pipeline only
    QX_CAMERA_CALIB_INFO* right_ir_calib = nullptr;  // live pipeline only
    int32_t depth_lens_type = 0;
    int32_t color_lens_type = 0;
    int32_t left_ir_lens_type = 0;
    int32_t right_ir_lens_type = 0;

    // Undistortion tables (width x height entries each, or empty) and the
    // regenerated calibrations (null when absent). They change only while
    // empty and in release_data, so readers take no lock.
    std::vector<float> depth_map_x, depth_map_y;
    std::unique_ptr<QX_CAMERA_CALIB_INFO> new_depth_calib;
    std::vector<float> color_map_x, color_map_y;
    std::unique_ptr<QX_CAMERA_CALIB_INFO> new_color_calib;
    std::vector<float> left_ir_map_x, left_ir_map_y;
    std::vector<float> right_ir_map_x, right_ir_map_y;

    bool tof_undistort = false;
    // ToF undistortion maps (CV_32FC1) for the image size they were built
    // for; guarded by tof_mutex.
    cv::Mat tof_map_x, tof_map_y;
    std::mutex tof_mutex;

    std::atomic<bool> color_undistort{false};
    std::atomic<bool> ir_undistort{false};

    // Pairing state: the processing thread's alone.
    bool new_depth_frame = false;
    bool new_color_frame = false;
    QX_IMAGE_CACHE depth_slot;
    QX_IMAGE_CACHE color_slot;  // always 3-byte RGB

    // Used only under jpeg_decode_lock; null when it could not be made.
    tjhandle jpeg_decompressor = nullptr;
    std::unique_ptr<Queue<QX_IMAGE_CACHE>> depth_pair_queue;
    std::unique_ptr<Queue<QX_IMAGE_CACHE>> color_pair_queue;

    // Registration's working images (post_processing_registration.cpp only;
    // not for other use): kept across pairs so that each pair reuses their
    // pages instead of allocating and faulting in fresh ones.
    std::vector<QX_VECT_3F> registration_points;
    std::vector<uint16_t> registration_projected;
    cv::Mat registration_resized;
    cv::Mat registration_remapped;
    cv::Mat registration_filtered;

    // A result cache to fill: recycled storage when there is some (header
    // zeroed, arrays emptied, capacity kept), else a new cache.
    QX_IMAGE_CACHE take_result_cache();
    std::mutex spare_results_mutex;
    std::vector<QX_IMAGE_CACHE> spare_results;  // under spare_results_mutex
};

}  // namespace orvantis
