// Placeholder bodies; replaced by the real implementation.
#include "qx_device.h"

#include "frame_callback.h"

std::atomic<int> viewer_work_mode{0};
std::mutex feature_mutex;
std::mutex record_mutex;

void eventCallback(QX_EVENT_INFO*, void*) {}

void OrvantisDevice::init_frame_handover() {
    for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) {
        frame_queues[slot] = std::make_unique<Queue<QX_IMAGE_CACHE>>(kFrameQueueCapacity);
        frame_queues[slot]->ready();
        callback_data.queues[slot] = frame_queues[slot].get();
    }
    callback_data.owner = this;
    callback_data.handle = handle;
    callback_data.parse_depth = DepthImageParse;
    callback_data.parse_color = ColorImageParse;
    callback_data.parse_ir_left = IRLeftImageParse;
    callback_data.parse_ir_right = IRRightImageParse;
}

OrvantisDevice::OrvantisDevice(QX_DEVICE_BASE_INFO& info) {
    base_info = info;
    CreateQXInternalFunc(&internal_func);
    init_frame_handover();
}

int OrvantisDevice::set_trigger_mode(int mode) {
    return {};
}

int OrvantisDevice::get_trigger_mode() const {
    return {};
}

void OrvantisDevice::send_soft_trigger_signal() {}

bool OrvantisDevice::get_device_status(int32_t* code) {
    return {};
}

QX_STATUS OrvantisDevice::get_device_streams(uint32_t* mask) {
    return {};
}

bool OrvantisDevice::set_device_status(bool offline) {
    return {};
}

QX_DEVICE_BASE_INFO OrvantisDevice::get_info() const {
    return {};
}

void OrvantisDevice::set_info(const QX_DEVICE_BASE_INFO& info) {}

std::string OrvantisDevice::get_device_tech_model() const {
    return {};
}

std::string OrvantisDevice::get_lib_version() const {
    return {};
}

std::string OrvantisDevice::get_device_type() const {
    return {};
}

std::string OrvantisDevice::get_stream_name(int index) {
    return {};
}

bool OrvantisDevice::is_file_stream_device() const {
    return {};
}

bool OrvantisDevice::isTof() const {
    return {};
}

bool OrvantisDevice::is_support_comp(uint32_t components) const {
    return {};
}

const char* OrvantisDevice::get_net_device_ip() const {
    return {};
}

QX_INTERFACE_HANDLE OrvantisDevice::get_iface() const {
    return {};
}

void OrvantisDevice::set_iface(QX_INTERFACE_HANDLE value) {}

QX_DEV_HANDLE OrvantisDevice::get_handle() const {
    return {};
}

void OrvantisDevice::set_handle(QX_DEV_HANDLE value) {}

bool OrvantisDevice::has_depth() const {
    return {};
}

bool OrvantisDevice::has_color() const {
    return {};
}

bool OrvantisDevice::has_leftir() const {
    return {};
}

bool OrvantisDevice::has_rightir() const {
    return {};
}

QX_CAMERA_CALIB_INFO* OrvantisDevice::get_depth_calib() {
    return {};
}

QX_CAMERA_CALIB_INFO* OrvantisDevice::get_color_calib() {
    return {};
}

QX_CAMERA_CALIB_INFO* OrvantisDevice::get_leftIR_calib() {
    return {};
}

QX_CAMERA_CALIB_INFO* OrvantisDevice::get_rightIR_calib() {
    return {};
}

int32_t OrvantisDevice::get_depth_lens_type() const {
    return {};
}

int32_t OrvantisDevice::get_color_lens_type() const {
    return {};
}

int32_t OrvantisDevice::get_leftIR_lens_type() const {
    return {};
}

int32_t OrvantisDevice::get_rightIR_lens_type() const {
    return {};
}

float OrvantisDevice::get_depth_scale() const {
    return {};
}

int OrvantisDevice::set_depth_scale(float scale) {
    return {};
}

int OrvantisDevice::set_depth_range(int min, int max) {
    return {};
}

void OrvantisDevice::set_fetch_timeout(int32_t ms) {}

std::vector<std::string> OrvantisDevice::getImageModeList(uint32_t component) const {
    return {};
}

QX_STATUS OrvantisDevice::get_current_image_mode_info(uint32_t component, QX_ENUM_ENTRY& entry) {
    return {};
}

bool OrvantisDevice::set_image_mode(uint32_t component, const std::string& mode) {
    return {};
}

bool OrvantisDevice::is_support_color_isp() const {
    return {};
}

int32_t OrvantisDevice::get_stream_width(uint32_t component) const {
    return {};
}

int32_t OrvantisDevice::get_stream_height(uint32_t component) const {
    return {};
}

int32_t OrvantisDevice::get_stream_format(uint32_t component) const {
    return {};
}

QX_STATUS OrvantisDevice::set_device_feature_int(uint32_t component, uint32_t feature, int32_t value) {
    return {};
}

QX_STATUS OrvantisDevice::get_device_feature_int(uint32_t component, uint32_t feature, int32_t* value) {
    return {};
}

int OrvantisDevice::set_remove_outlier(bool on) {
    return {};
}

bool OrvantisDevice::get_remove_outlier_status() const {
    return {};
}

int OrvantisDevice::set_fill_hole(bool on) {
    return {};
}

bool OrvantisDevice::get_fill_hole_status() const {
    return {};
}

int OrvantisDevice::set_fill_kernel_size(int value) {
    return {};
}

int OrvantisDevice::get_fill_kernel_size() const {
    return {};
}

int OrvantisDevice::set_fill_maxInterHole(int value) {
    return {};
}

int OrvantisDevice::get_fill_maxInterHole() const {
    return {};
}

int OrvantisDevice::set_max_speckle_size(int value) {
    return {};
}

int OrvantisDevice::get_max_speckle_size() const {
    return {};
}

int OrvantisDevice::set_max_speckle_diff(int value) {
    return {};
}

int OrvantisDevice::get_max_speckle_diff() const {
    return {};
}

int OrvantisDevice::set_time_domain_process(bool on) {
    return {};
}

bool OrvantisDevice::get_time_domain_process_status() const {
    return {};
}

int OrvantisDevice::set_time_domain_frames(int value) {
    return {};
}

int OrvantisDevice::get_time_domain_frames() const {
    return {};
}

int OrvantisDevice::set_median_process(bool on) {
    return {};
}

bool OrvantisDevice::get_median_process_status() const {
    return {};
}

int OrvantisDevice::set_median_k_size(int value) {
    return {};
}

int OrvantisDevice::get_median_k_size() const {
    return {};
}

int OrvantisDevice::set_enhancement_process(bool on) {
    return {};
}

bool OrvantisDevice::get_enhancement_status() const {
    return {};
}

int OrvantisDevice::set_enhance_mode(int mode) {
    return {};
}

int OrvantisDevice::get_enhance_mode() const {
    return {};
}

int OrvantisDevice::set_tof_ir_enhance_multi_gain(int value) {
    return {};
}

int OrvantisDevice::get_tof_ir_enhance_multi_gain() const {
    return {};
}

int OrvantisDevice::set_tof_ir_enhance_std_gain(int value) {
    return {};
}

int OrvantisDevice::get_tof_ir_enhance_std_gain() const {
    return {};
}

int OrvantisDevice::set_tof_ir_enhance_log_gain(int value) {
    return {};
}

int OrvantisDevice::get_tof_ir_enhance_log_gain() const {
    return {};
}

int OrvantisDevice::set_color_isp(bool on) {
    return {};
}

bool OrvantisDevice::get_color_isp() const {
    return {};
}

int OrvantisDevice::set_color_undistory(bool on) {
    return {};
}

bool OrvantisDevice::get_color_undistort_status() const {
    return {};
}

int OrvantisDevice::set_ir_undistory(bool on) {
    return {};
}

bool OrvantisDevice::get_ir_undistort_status() const {
    return {};
}

bool OrvantisDevice::get_color_hasUndistortSwitch() const {
    return {};
}

bool OrvantisDevice::get_color_hasDistortionCoef() const {
    return {};
}

