// The viewer's handle on one camera or one record file: open, identity,
// calibrations and image modes, every option, the feature-write cache, the
// capture wrapper and the record-file player, stream start and stop, and
// the recording state. A device is created once and stays at one address
// until it is destroyed: the capture threads, the panel models and the SDK's
// event callback hold plain pointers to it.
#pragma once

#include <QXApi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallbackData.h"
#include "CamWrapper.h"
#include "ParametersParse.h"
#include "QXImageCache.h"
#include "QXThread.h"
#include "Queue.h"
#include "RecFileWrapper.h"
#include "cam_configure.h"
#include "feature_access.h"
#include "parameter_actions.h"
#include "qx_option.h"
#include "record_writer.h"
#include "recording_hooks.h"

// The viewer's work mode: 1 with "-debug" (a camera that reports a firmware
// init error still opens), else 0. Set once at start-up.
extern std::atomic<int> viewer_work_mode;

// Guards the time-domain frame count, the median kernel and the IR stretch
// model against the fetch thread's depth and IR filters.
extern std::mutex feature_mutex;
// Held by the record appender for one frame's records and by every path that
// stops, finalises or closes a record file.
extern std::mutex record_mutex;

// Thrown by the live-device constructor when opening fails.
class DeviceException : public std::exception {
public:
    explicit DeviceException(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// What a recording writes: a record file or an image sequence.
enum stream_save_mode : int {
    STREAM_SAVE_BAG = 0,
    STREAM_SAVE_IMAGES = 1,
};

// The SDK's event callback for every live device; user is the device.
void eventCallback(QX_EVENT_INFO* event, void* user);

class OrvantisDevice {
public:
    using option_info_map = std::map<qx_option, option_info>;
    using feature_info_map = std::map<qx_option, QX_FEATURE_INFO>;

    // ---- construction (qx_device.cpp, qx_device_record.cpp) ----
    // Opens the camera the record names; throws DeviceException on failure,
    // with the device and the interface closed again.
    explicit OrvantisDevice(QX_DEVICE_BASE_INFO& info);
    // A device that plays a record file; throws nothing on a bad file.
    explicit OrvantisDevice(const std::string& path);
    ~OrvantisDevice();
    OrvantisDevice(const OrvantisDevice&) = delete;
    OrvantisDevice& operator=(const OrvantisDevice&) = delete;

    // ---- trigger, status, identity (qx_device.cpp) ----
    int set_trigger_mode(int mode);
    int get_trigger_mode() const;
    void send_soft_trigger_signal();
    bool get_device_status(int32_t* code);
    QX_STATUS get_device_streams(uint32_t* mask);
    bool set_device_status(bool offline);

    QX_DEVICE_BASE_INFO get_info() const;
    void set_info(const QX_DEVICE_BASE_INFO& info);
    std::string get_device_tech_model() const;
    std::string get_lib_version() const;
    std::string get_device_type() const;
    static std::string get_stream_name(int index);
    bool is_file_stream_device() const;
    bool isTof() const;
    bool is_support_comp(uint32_t components) const;
    const char* get_net_device_ip() const;
    QX_INTERFACE_HANDLE get_iface() const;
    void set_iface(QX_INTERFACE_HANDLE value);
    QX_DEV_HANDLE get_handle() const;
    void set_handle(QX_DEV_HANDLE value);
    bool has_depth() const;
    bool has_color() const;
    bool has_leftir() const;
    bool has_rightir() const;

    // ---- calibrations and image modes (qx_device.cpp) ----
    QX_CAMERA_CALIB_INFO* get_depth_calib();
    QX_CAMERA_CALIB_INFO* get_color_calib();
    QX_CAMERA_CALIB_INFO* get_leftIR_calib();
    QX_CAMERA_CALIB_INFO* get_rightIR_calib();
    int32_t get_depth_lens_type() const;
    int32_t get_color_lens_type() const;
    int32_t get_leftIR_lens_type() const;
    int32_t get_rightIR_lens_type() const;
    float get_depth_scale() const;
    int set_depth_scale(float scale);
    int set_depth_range(int min, int max);
    void set_fetch_timeout(int32_t ms);
    std::vector<std::string> getImageModeList(uint32_t component) const;
    QX_STATUS get_current_image_mode_info(uint32_t component, QX_ENUM_ENTRY& entry);
    bool set_image_mode(uint32_t component, const std::string& mode);
    bool is_support_color_isp() const;
    int32_t get_stream_width(uint32_t component) const;
    int32_t get_stream_height(uint32_t component) const;
    int32_t get_stream_format(uint32_t component) const;
    QX_STATUS set_device_feature_int(uint32_t component, uint32_t feature, int32_t value);
    QX_STATUS get_device_feature_int(uint32_t component, uint32_t feature, int32_t* value);

    // ---- viewer filter settings (qx_device.cpp) ----
    int set_remove_outlier(bool on);
    bool get_remove_outlier_status() const;
    int set_fill_hole(bool on);
    bool get_fill_hole_status() const;
    int set_fill_kernel_size(int value);
    int get_fill_kernel_size() const;
    int set_fill_maxInterHole(int value);
    int get_fill_maxInterHole() const;
    int set_max_speckle_size(int value);
    int get_max_speckle_size() const;
    int set_max_speckle_diff(int value);
    int get_max_speckle_diff() const;
    int set_time_domain_process(bool on);
    bool get_time_domain_process_status() const;
    int set_time_domain_frames(int value);
    int get_time_domain_frames() const;
    int set_median_process(bool on);
    bool get_median_process_status() const;
    int set_median_k_size(int value);
    int get_median_k_size() const;
    int set_enhancement_process(bool on);
    bool get_enhancement_status() const;
    int set_enhance_mode(int mode);
    int get_enhance_mode() const;
    int set_tof_ir_enhance_multi_gain(int value);
    int get_tof_ir_enhance_multi_gain() const;
    int set_tof_ir_enhance_std_gain(int value);
    int get_tof_ir_enhance_std_gain() const;
    int set_tof_ir_enhance_log_gain(int value);
    int get_tof_ir_enhance_log_gain() const;
    int set_color_isp(bool on);
    bool get_color_isp() const;
    int set_color_undistory(bool on);
    bool get_color_undistort_status() const;
    int set_ir_undistory(bool on);
    bool get_ir_undistort_status() const;
    bool get_color_hasUndistortSwitch() const;
    bool get_color_hasDistortionCoef() const;

    // ---- options (qx_device_options.cpp) ----
    void dump_all_features();
    void dumpFeature(uint32_t component, qx_option option, option_info_map& infos, feature_info_map& features);
    void clear_features();
    void remove_repeat_exposure_features(feature_info_map& features);
    bool qx_support_option(uint32_t component, qx_option option);
    std::string qx_get_option_name(uint32_t component, qx_option option);
    std::string qx_get_option_descripiton(qx_option option) const;
    bool qx_get_option_info(uint32_t component, qx_option option, option_info& info);
    bool qx_is_option_read_only(uint32_t component, qx_option option);
    bool qx_is_option_writable_at_run(uint32_t component, qx_option option);
    int32_t qx_get_option_visibility(uint32_t component, qx_option option);
    bool qx_is_support_roi_aec(uint32_t component) const;
    bool qx_get_option_cache(uint32_t component, qx_option option, option_data& data);
    bool qx_set_option(uint32_t component, qx_option option, option_data& data);
    bool qx_get_option(uint32_t component, qx_option option, option_data& data);
    bool qx_set_algorithm_option(qx_option option, int value);
    int32_t qx_get_algorithm_option(qx_option option) const;
    std::string qx_get_algorithm_option_name(qx_option option) const;
    bool qx_algorithm_option_info_init(qx_option option, option_info* info) const;
    bool is_algorithm_option(uint32_t component, qx_option option) const;
    int32_t qx_get_algorithm_option_type(qx_option option) const;
    bool set_exp_roi(uint32_t component, QX_AEC_ROI_PARAM& roi);

    // ---- feature-write cache (qx_device_config_cache.cpp) ----
    orvantis_cam_configure gen_cam_int_config(uint32_t component, uint32_t feature, int value);
    orvantis_cam_configure gen_cam_enum_config(uint32_t component, uint32_t feature, int value);
    orvantis_cam_configure gen_cam_float_config(uint32_t component, uint32_t feature, float value);
    orvantis_cam_configure gen_cam_bool_config(uint32_t component, uint32_t feature, bool value);
    orvantis_cam_configure gen_cam_bytearray_config(uint32_t component, uint32_t feature, const uint8_t* data,
                                                    int length);
    void search_bind_feat(const QX_FEAT_INFO& key, std::vector<QX_FEAT_INFO>& out) const;
    int update_configs(orvantis_cam_configure entry);
    // The cache with this device's bind pairs, as the parameter units take it.
    orvantis::config_cache_ref config_cache_ref();
    int rewrite_configs();

    // ---- start and stop (qx_device_start_stop.cpp) ----
    int32_t device_start(uint32_t component, bool laser);
    int32_t device_stop(uint32_t mask);
    int32_t device_stop();

    // ---- parameter files (qx_device_param_files.cpp) ----
    // Saves the feature-write cache as a parameter file; false with the
    // reason in `message`.
    bool dump_configs(const std::string& path, std::string& message);
    // Reads a parameter file and applies it to the camera.
    bool load_configs(const std::string& path, std::string& message);
    // Applies a document text to the camera `handle` (this device's seam).
    bool Json_parse(void* handle, const char* text, std::vector<ErrFeatInfo>& failed);
    int Device_write_feature(void* handle, uint32_t component, uint32_t feature, const rapidjson::Value& value);
    static bool isValidJsonString(const char* text);
    static std::string intToHexString(int value);
    // The feature calls parameter sets make: the test seam when one is set,
    // else the SDK forwarders on this device's handle.
    orvantis::feature_access& parameter_seam();
    // The document's head members for this device, stamped now.
    orvantis::params::document_identity document_identity() const;

    // ---- parameter sets and the storage block (qx_device_parameters.cpp) ----
    // Runs one parameter action (DEV_PARAMETERS_CTRL_INX) for the panel model
    // `model`: 0 done, -1 a file dialog was cancelled, -2 failed with the
    // reason in `message`.
    int parameters_config(void* model, int action, std::string& message);
    bool overwrite_configs_to_storage(std::string& message);
    bool load_json_file_to_cam_storage(const std::string& path, std::string& message);
    bool load_parameters_from_storage(std::string& message);
    bool create_json_file_from_cam_storage(const std::string& path, std::string& message);
    bool erase_cam_storage(std::string& message);

    // ---- recording state (qx_device_record.cpp) ----
    static bool IsValidOrvantisFileDevice(const std::string& path);
    // Starts a recording for the panel model `owner`: a record file at
    // `path` (mode 0) or an image sequence of `count` shots of the `types`
    // mask in the folder `path` (mode 1). False with `reason` when nothing
    // was started ("not available" for another mode).
    bool start_record(void* owner, const std::string& path, int mode, int types, int count, std::string& reason);
    // Creates the record file and writes its head; recording starts. False
    // with `reason` (the system's error text) when the file cannot be made.
    bool start_record_bag(const std::string& path, std::string& reason);
    bool start_record_bag(const std::string& path) {
        std::string reason;
        return start_record_bag(path, reason);
    }
    void start_record_images(const std::string& folder, int types, int count);
    void stop_record();
    // Under record_mutex: writes the stop time, closes the file and keeps
    // it. Used when a device goes while it still records. Returns the path
    // that was finalised (empty when none was open).
    std::string finalise_record_file();
    // Discards the record file still being written: under record_mutex the
    // recording ends and the file is closed, then it is deleted. 0 when the
    // file was deleted, -1 when no record file was open (a finished file or
    // an image sequence is never touched) or the deletion failed.
    int remove_record_file();
    // Appends one frame's records (fetch thread); the first failed write is
    // remembered and ends appending.
    void append_frame_records(const QX_FRAME_DATA& frame);
    // Fetch thread: hands a frame of a running record file to the record
    // writer, which appends it on its own thread (record_queue).
    void queue_frame_records(const QX_FRAME_DATA& frame);

    // ---- playback forwards to the record-file player (qx_device_playback.cpp) ----
    // A live camera's player never plays, so these change nothing it shows.
    void paused_playback();
    void resume_playback();
    // 0 never set, 1 playing, 2 paused.
    int get_playback_status() const;
    // Any status but 1 pauses.
    void set_playback_status(int status);
    void repeat_playback(bool on);
    void set_playback_speed(float factor);
    // Nanoseconds; the duration is 0 until the player has measured a record.
    uint64_t get_playback_duration() const;
    uint64_t get_playback_position() const;

    // ---- image-sequence post-processing thread (frame_callback.cpp in common/) ----
    // Starts post_thread once the last shot was taken; an earlier thread is
    // asked to end and joined first.
    void start_post_thread();
    // Asks a running post-processing thread to end; never joins. Any thread.
    void request_post_exit();
    // Asks it to end and joins it once (UI or fetch thread, never the
    // post-processing thread itself).
    void try_images_post_processing_exit();
    // Whether the caller runs on the post-processing thread, which writes its
    // id into post_thread_id when it starts.
    bool on_post_thread() const { return post_thread_id.load() == std::this_thread::get_id(); }

    // ---- parse support (stream_parse.cpp in common/) ----
    void update_time_domain_group(const QX_IMAGE_CACHE& cache);

    // ====================================================================
    // Members. The callbacks' block comes first; its owner is this device.
    CallbackData callback_data;

    CamWrapper cam_wrapper;
    RecFileWrapper rec_file_wrapper;

    std::array<std::unique_ptr<Queue<QX_IMAGE_CACHE>>, QUEUE_SLOT_COUNT> frame_queues;

    QX_CAMERA_CALIB_INFO depth_calib{};
    QX_CAMERA_CALIB_INFO color_calib{};
    QX_CAMERA_CALIB_INFO leftIR_calib{};
    QX_CAMERA_CALIB_INFO rightIR_calib{};
    int32_t depth_lens_type = 0;
    int32_t color_lens_type = 0;
    int32_t leftIR_lens_type = 0;
    int32_t rightIR_lens_type = 0;

    std::atomic<int32_t> visibility_level{0};
    bool reboot_on_close = false;
    bool is_tof = false;
    std::atomic<bool> device_offline{false};
    bool file_stream_flag = false;
    uint32_t stream_mask = 0;
    bool depth_streaming = false;
    bool color_streaming = false;
    bool left_ir_streaming = false;
    bool right_ir_streaming = false;
    bool capturing = false;

    // Recording (record file or image sequence). recording and save_mode
    // change under record_mutex; their atomic reads without it are a first
    // check, repeated under the lock.
    std::atomic<bool> recording{false};
    std::atomic<int> save_mode{STREAM_SAVE_BAG};
    std::FILE* record_file = nullptr;  // under record_mutex
    std::string record_path;           // under record_mutex
    bool record_write_failed = false;  // under record_mutex: an append failed; nothing more is appended
    void* owner_model = nullptr;       // the panel model that started the recording
    std::string file_lib_version;      // record-file device: the recorded SDK version text
    std::string file_path;             // record-file device: the file it plays
    // The image sequence: set by start_record_images and advanced by the
    // frame callback's shot step, both under record_mutex; the
    // post-processing thread, started after the last shot, reads them
    // without it.
    int image_index = 0;
    int image_count = 0;
    int image_types = 0;
    std::string image_folder;
    std::vector<std::string> depth_png_files;
    std::vector<std::string> depth_jpg_files;
    std::vector<std::string> color_png_files;
    QXThread post_thread;
    std::atomic<bool> post_exit{true};              // true: no thread runs or it was asked to end
    std::mutex post_mutex;                          // start and join of post_thread
    bool post_joinable = false;                     // under post_mutex: post_thread awaits its join
    std::atomic<std::thread::id> post_thread_id{};  // the running post-processing thread

    // Viewer filter settings ("DEFAULT_TOF" cameras start with other values).
    std::atomic<bool> remove_outlier{false};
    std::atomic<int32_t> max_speckle_size{150};
    std::atomic<int32_t> max_speckle_diff{64};
    std::atomic<bool> fill_hole{false};
    std::atomic<int32_t> fill_kernel_size{10};
    std::atomic<int32_t> fill_maxInterHole{50};
    std::atomic<bool> time_domain_process{false};
    int32_t time_domain_frames = 3;  // under feature_mutex
    std::atomic<bool> median_process{false};
    int32_t median_k_size = 1;  // under feature_mutex
    std::atomic<bool> enhancement_process{false};
    std::atomic<int32_t> enhance_mode{0};
    std::atomic<int32_t> tof_ir_enhance_multi_gain{8};
    std::atomic<int32_t> tof_ir_enhance_std_gain{6};
    std::atomic<int32_t> tof_ir_enhance_log_gain{20};
    std::atomic<bool> color_isp{false};
    std::atomic<bool> color_undistort{false};
    std::atomic<bool> ir_undistort{false};

    // The colour ISP and its calibration blob: made when the colour stream
    // starts (ColorIspInitSetting) and released by the teardown; the colour
    // parse uses them on the fetch or player thread. No mutex guards them.
    QX_ISP_HANDLE isp_handle = nullptr;
    std::vector<uint8_t> isp_buffer;
    std::vector<uint8_t> isp_calib;
    std::vector<QX_IMAGE_CACHE> time_domain_group;  // under feature_mutex

    // The parse functions' working caches (fetch or player thread).
    QX_IMAGE_CACHE color_cache;
    QX_IMAGE_CACHE depth_cache;
    QX_IMAGE_CACHE left_ir_cache;
    QX_IMAGE_CACHE right_ir_cache;
    QX_IMAGE_CACHE bayer_cache;        // 8-bit Bayer handed to the ISP
    QX_IMAGE_CACHE time_domain_input;  // the newest depth image for the group
    std::vector<int16_t> xyz48_shot;   // a frame's XYZ48 values for its shot
    bool short_image_logged[4] = {};   // one log line per stream for short images

    QX_VERSION_INFO lib_version{};
    QX_DEVICE_BASE_INFO base_info{};

    QX_INTERFACE_HANDLE iface = nullptr;
    std::vector<char> descriptor_buffer;
    std::string tech_model;
    QX_DEV_HANDLE handle = nullptr;
    uint32_t started_components = 0;
    uint32_t component_ids = 0;
    std::array<std::vector<uint8_t>, 4> frame_buffers;

    uint32_t depth_mode = 0;
    uint32_t color_mode = 0;
    uint32_t leftIR_mode = 0;
    uint32_t rightIR_mode = 0;
    QXInternalFunc* internal_func = nullptr;

    std::vector<orvantis_cam_configure> config_cache;
    std::vector<QX_ENUM_ENTRY> depth_modes;
    std::vector<QX_ENUM_ENTRY> color_modes;
    std::vector<QX_ENUM_ENTRY> leftIR_modes;
    std::vector<QX_ENUM_ENTRY> rightIR_modes;

    // Option tables per component: laser, device, depth, left IR, right IR,
    // colour.
    option_info_map laser_infos, device_infos, depth_infos, leftir_infos, rightir_infos, color_infos;
    feature_info_map laser_features, device_features, depth_features, leftir_features, rightir_features, color_features;

    int32_t trigger_mode = -1;  // -1: never set
    float depth_scale = 1.0f;
    bool color_has_undistort_switch = false;
    bool color_has_distortion_coef = false;
    uint32_t aec_roi_support = 0;  // bit 0 depth, 1 colour, 2 left IR, 3 right IR
    uint32_t aec_roi_enable = 0;
    bool has_depth_ = false;
    bool has_color_ = false;
    bool has_leftir_ = false;
    bool has_rightir_ = false;
    int32_t source_kind = 0;  // 100: record-file device
    bool ir_rectify_copy = false;
    bool laser_auto_copy = false;
    int32_t laser_power_copy = -1;

    std::vector<QX_FEAT_BIND> feature_binds;

    // Parameter actions: the dialogs and panel refresh the viewer lends them,
    // and the feature seam tests put in place of the camera (null: the SDK).
    orvantis::parameter_action_hooks parameter_hooks;
    // Image sequences: what the post-processing thread calls of the panel
    // model that started the recording (owner_model).
    orvantis::recording_hooks record_hooks;
    std::shared_ptr<orvantis::feature_access> feature_seam;
    std::unique_ptr<orvantis::feature_access> sdk_feature_seam;  // made on first use
    std::function<std::time_t()> parameter_clock;                // null: the system clock

    // Record-file device: the recorded head values the player needs.
    bool file_depth_streaming = false;
    bool file_color_streaming = false;
    bool file_left_ir_streaming = false;
    bool file_right_ir_streaming = false;
    int32_t file_depth_width = 0, file_depth_height = 0;
    int32_t file_color_width = 0, file_color_height = 0;
    int32_t file_left_ir_width = 0, file_left_ir_height = 0;
    int32_t file_right_ir_width = 0, file_right_ir_height = 0;
    int32_t file_new_calib = 0;

    // The frames of a running record file on their way to the disk. Last
    // member: it goes first, its thread joined before anything it writes.
    orvantis::record_writer record_queue{[this](const QX_FRAME_DATA& frame) { append_frame_records(frame); },
                                         orvantis::kRecordQueueFrames};

private:
    // Shared set-up of both constructors: queues, callback block, parse
    // functions.
    void init_frame_handover();
};
