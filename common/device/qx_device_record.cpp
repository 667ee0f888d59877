// The device's recording state: record files (head, appended image records,
// stop time), the image-sequence set-up, the validity check of a record file
// and the device made from one.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <stdio_ext.h>
#include <unistd.h>

#include "liborvantis.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "record_file.h"

namespace rec = orvantis::record;

namespace {

using liborvantis::format;

// The viewer-side filter settings of a "DEFAULT_TOF" camera.
constexpr char kDefaultTofModel[] = "DEFAULT_TOF";
constexpr int32_t kDefaultTofTimeDomainFrames = 5;
// Their recordings play in the "Autumn" depth colour scheme.
constexpr int kDefaultTofColorScheme = 1;

// The answer to a recording mode the device does not have.
constexpr char kRecordModeUnavailable[] = "not available";

// A depth calibration whose first distortion coefficient is larger than this
// belongs to a ToF camera whose depth needs undistorting.
constexpr float kTofDistortionThreshold = 1e-4f;

// Looks up both dimensions from a single packed mode value, so a stream's size can be recorded
// even while that stream is off.
rec::StreamSize mode_size(uint32_t mode) { return {orvantis::dev::modeWidth(mode), orvantis::dev::modeHeight(mode)}; }

// Under record_mutex: writes the stop time, closes the record file and forgets
// it. A failed stop-time write or close counts as a write failure.
void close_record_file_locked(OrvantisDevice& device) {
    // With no open file this does nothing, which lets start_record_bag call it without checking
    // first.
    if (device.record_file == nullptr) return;
    const bool stopped = rec::write_stop_time(device.record_file, wall_clock_ms());
    // fclose writes out what is still buffered, so its result matters as much as that of the stop
    // time. The pointer is cleared even after a failure, because a stream may not be used again
    // once fclose has been called on it.
    const bool closed = std::fclose(device.record_file) == 0;
    device.record_file = nullptr;
    if (!stopped || !closed) {
        device.record_write_failed = true;
        LOG_ERROR("record file " << device.record_path << ": writing its end failed");
    }
}

}  // namespace

// Tests the file's size and whether its leading blocks can be read in full. The values in those
// blocks are not examined, so the constructor still has to cope with a head it cannot read.
bool OrvantisDevice::IsValidOrvantisFileDevice(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    long length = -1;
    // The length stays -1 if opening or seeking fails, and ftell itself returns -1 on error, so
    // one test below covers all three.
    if (file != nullptr && std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0) {
        if (file != nullptr) std::fclose(file);
        LOG_ERROR("get file length failed!\n");
        return false;
    }
    LOG_DEBUG(format("file %s length is %lu bytes.\n", path.c_str(), static_cast<unsigned long>(length)));
    bool valid = false;
    // The comparison is strict: a file that ends exactly where the image records would begin holds
    // no image and is rejected.
    if (static_cast<unsigned long>(length) > rec::kImageRecordsOffset && std::fseek(file, 0, SEEK_SET) == 0) {
        std::vector<uint8_t> blocks(rec::kRecordInfoBytes + rec::kStreamInfoBytes);
        valid = std::fread(blocks.data(), 1, blocks.size(), file) == blocks.size();
    }
    std::fclose(file);
    return valid;
}

// Dispatches on the recording mode. Only the record file can fail to start with a system error in
// reason; the image sequence just sets up state and succeeds.
bool OrvantisDevice::start_record(void* owner, const std::string& path, int mode, int types, int count,
                                  std::string& reason) {
    // Stored before the mode is checked, so the owner changes even when the start is refused.
    owner_model = owner;
    if (mode == STREAM_SAVE_BAG) return start_record_bag(path, reason);
    if (mode == STREAM_SAVE_IMAGES) {
        start_record_images(path, types, count);
        return true;
    }
    reason = kRecordModeUnavailable;
    return false;
}

// Creates the new file and writes its head before taking the lock or touching the device's
// recording state. A failure up to that point returns with record_file, save_mode and recording as
// they were.
bool OrvantisDevice::start_record_bag(const std::string& path, std::string& reason) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        LOG_ERROR("record file " << path << " cannot be created: " << reason);
        return false;
    }
    LOG_DEBUG(format("start_record, device id: %s", base_info.id));
    LOG_DEBUG(format("allStreams: %#x", component_ids));
    LOG_DEBUG(format("isRunning: %d", capturing ? 1 : 0));
    LOG_DEBUG(format("depthStreaming: %d", depth_streaming ? 1 : 0));
    LOG_DEBUG(format("lIrStreaming: %d", left_ir_streaming ? 1 : 0));
    LOG_DEBUG(format("rIrStreaming: %d", right_ir_streaming ? 1 : 0));
    LOG_DEBUG(format("colorStreaming: %d", color_streaming ? 1 : 0));

    rec::RecordHead head;
    head.base_info = base_info;
    head.depth_streaming = depth_streaming ? 1 : 0;
    head.color_streaming = color_streaming ? 1 : 0;
    head.left_ir_streaming = left_ir_streaming ? 1 : 0;
    head.right_ir_streaming = right_ir_streaming ? 1 : 0;
    head.all_streams = component_ids;
    head.depth_calib = depth_calib;
    head.color_calib = color_calib;
    head.lib_version = get_lib_version();
    head.start_ms = wall_clock_ms();
    // A placeholder: the real stop time is written into the file by close_record_file_locked when
    // the recording ends.
    head.stop_ms = 0;
    head.depth_scale = depth_scale;
    head.depth = mode_size(depth_mode);
    head.color = mode_size(color_mode);
    head.left_ir = mode_size(leftIR_mode);
    head.right_ir = mode_size(rightIR_mode);
    head.new_calib = cam_wrapper.steam_is_need_new_calib() ? 1 : 0;
    head.tech_model = tech_model;
    LOG_DEBUG(format("RecordInfo, device id: %s", base_info.id));
    LOG_DEBUG(format("RecordInfo, depthStreaming: %d", head.depth_streaming));
    LOG_DEBUG(format("RecordInfo, lIrStreaming: %d", head.left_ir_streaming));
    LOG_DEBUG(format("RecordInfo, rIrStreaming: %d", head.right_ir_streaming));
    LOG_DEBUG(format("RecordInfo, colorStreaming: %d", head.color_streaming));

    // The seek places the first image record at a fixed offset, however many bytes the head took.
    // IsValidOrvantisFileDevice measures files against the same offset.
    if (!rec::write_head(file, head) || std::fseek(file, static_cast<long>(rec::kImageRecordsOffset), SEEK_SET) != 0) {
        reason = std::strerror(errno);
        LOG_ERROR("record file " << path << ": writing its head failed: " << reason);
        std::fclose(file);
        return false;
    }

    // A record file still open from an earlier start ends here, complete,
    // with the frames that were on their way to it.
    record_queue.drain();
    // Taken after the drain and not around it, since append_frame_records needs this same mutex to
    // write a frame.
    std::lock_guard<std::mutex> lock(record_mutex);
    close_record_file_locked(*this);
    record_file = file;
    record_path = path;
    // Must follow the close above, which may set this flag for the previous file; the new
    // recording starts without that failure.
    record_write_failed = false;
    // The mode is set before recording, because queue_frame_records reads both without the mutex,
    // recording first. In the other order it could pair the new recording with the old mode.
    save_mode = STREAM_SAVE_BAG;
    recording = true;
    return true;
}

// Only prepares state: the folder, the chosen types and count, and an index and file lists reset
// so that nothing carries over from an earlier sequence.
void OrvantisDevice::start_record_images(const std::string& folder, int types, int count) {
    std::lock_guard<std::mutex> lock(record_mutex);
    image_folder = folder;
    // The empty test comes first because back() is undefined on an empty string. "shots" becomes
    // "shots/", while a folder ending in either kind of slash is kept as it is.
    if (image_folder.empty() || (image_folder.back() != '/' && image_folder.back() != '\\')) image_folder += '/';
    depth_png_files.clear();
    depth_jpg_files.clear();
    color_png_files.clear();
    image_types = types;
    image_count = count;
    image_index = 0;
    save_mode = STREAM_SAVE_IMAGES;
    recording = true;
}

void OrvantisDevice::stop_record() {
    LOG_DEBUG("OrvantisDevice::stop_record 0");
    // The frames captured before the stop still go into the file.
    record_queue.drain();
    std::lock_guard<std::mutex> lock(record_mutex);
    // Cleared only after the drain, since append_frame_records drops each frame it is given once
    // recording is false.
    recording = false;
    if (save_mode == STREAM_SAVE_BAG && record_file != nullptr) {
        close_record_file_locked(*this);
        LOG_DEBUG("OrvantisDevice::stop_record 1");
    }
}

// Ends the recording as stop_record does, but hands back the path of the file it closed, or an
// empty string if none was open. The path is returned even when the closing failed;
// record_write_failed tells that.
std::string OrvantisDevice::finalise_record_file() {
    record_queue.drain();
    std::lock_guard<std::mutex> lock(record_mutex);
    recording = false;
    if (record_file == nullptr) return {};
    close_record_file_locked(*this);
    return record_path;
}

// Abandons the current recording and deletes its file. Returns 0 only if the file was really
// removed, and -1 if there was none to remove or the deletion failed.
int OrvantisDevice::remove_record_file() {
    std::string path;
    // Waiting frames are thrown away instead of drained, as writing them into a file about to be
    // deleted would be wasted work.
    record_queue.discard();
    {
        std::lock_guard<std::mutex> lock(record_mutex);
        if (save_mode != STREAM_SAVE_BAG || record_file == nullptr) return -1;
        recording = false;
        // Closed directly and not through close_record_file_locked: a file about to be deleted
        // needs no stop time.
        std::fclose(record_file);
        record_file = nullptr;
        // Copied under the lock, because a new start may change record_path once the mutex is
        // released and the deletion happens after that.
        path = record_path;
    }
    if (std::remove(path.c_str()) == 0) return 0;
    // Saved at once, since the logging below may make calls that overwrite errno.
    const int error = errno;
    LOG_ERROR("record file " << path << ": deleting it failed: " << std::strerror(error));
    return -1;
}

// A quick test without the mutex that keeps frames out of the queue when no record file is being
// written. append_frame_records repeats it under the lock, because the state can change while a
// frame waits.
void OrvantisDevice::queue_frame_records(const QX_FRAME_DATA& frame) {
    if (recording.load() && save_mode.load() == STREAM_SAVE_BAG) record_queue.push(frame);
}

// Writes one frame as a run of image records, each a header followed by its pixel data. The frame
// goes in whole, or the file is cut back to where it began and the recording takes no more frames.
void OrvantisDevice::append_frame_records(const QX_FRAME_DATA& frame) {
    std::lock_guard<std::mutex> lock(record_mutex);
    if (!recording || save_mode != STREAM_SAVE_BAG || record_file == nullptr || record_write_failed) return;
    // Limits the count to the range 0 to QX_FRAME_MAX_IMAGES, so the loop stays inside the image
    // array: -1 gives 0, and one above the maximum gives the maximum.
    const int count = frame.validCount < 0                     ? 0
                      : frame.validCount > QX_FRAME_MAX_IMAGES ? QX_FRAME_MAX_IMAGES
                                                               : frame.validCount;
    // Every frame is flushed whole, so the file on disk ends where this
    // frame begins.
    const long frame_start = std::ftell(record_file);
    // If ftell failed there is no position to cut back to, so the loop is skipped and the failure
    // path below runs.
    bool written = frame_start >= 0;
    for (int i = 0; written && i < count; ++i) {
        const QX_IMAGE_DATA& image = frame.image[i];
        // An unusable image is left out without failing the frame. Size 0 is accepted even with a
        // null buffer and yields a record of only a header.
        if (image.size < 0 || (image.size > 0 && image.buffer == nullptr)) {
            LOG_WARNING("record: image " << i << " of the frame has no data (size " << image.size << "), not written");
            continue;
        }
        LOG_DEBUG("OrvantisDevice record....");
        const std::vector<uint8_t> header = rec::encode_image_header(
            static_cast<int32_t>(image.componentID), image.width, image.height, image.pixelFormat, image.size);
        const auto size = static_cast<size_t>(image.size);
        // The data is written only after a complete header, and a short write of either ends the
        // loop through its condition.
        written = std::fwrite(header.data(), 1, header.size(), record_file) == header.size() &&
                  (size == 0 || std::fwrite(image.buffer, 1, size, record_file) == size);
    }
    // Flushing here makes a full disk show up with the frame that caused it, while its start is
    // still known.
    if (written && std::fflush(record_file) == 0 && std::ferror(record_file) == 0) return;

    // A full disk or a size limit: nothing more is appended, and a frame
    // whose records went out only in part is cut off, so that the file ends
    // with a whole frame and plays.
    const std::string reason = std::strerror(errno != 0 ? errno : EIO);
    record_write_failed = true;
    // Discards what is still buffered without writing it; otherwise a later flush would put pieces
    // of the failed frame back after the cut.
    __fpurge(record_file);
    std::clearerr(record_file);
    // A frame that began at byte 5000 and got 3000 bytes out is cut back to a file of 5000 bytes.
    // ftruncate does not move the stream position, so the seek brings it back to the new end.
    if (frame_start < 0 || ::ftruncate(::fileno(record_file), static_cast<off_t>(frame_start)) != 0 ||
        std::fseek(record_file, frame_start, SEEK_SET) != 0) {
        LOG_ERROR("record file " << record_path
                                 << ": cutting off the unfinished frame failed: " << std::strerror(errno));
    }
    LOG_ERROR("Recording to " << record_path << " stopped: " << reason);
}

// Builds a device that plays a record file: reads the head, copies it into the device and the
// player, then registers for playback. With an unreadable head it returns early, and the object
// exists without file_path or playback set.
OrvantisDevice::OrvantisDevice(const std::string& path) {
    source_kind = orvantis::dev::kSourceKindFile;
    file_stream_flag = true;
    CreateQXInternalFunc(&internal_func);
    LOG_DEBUG(format("====== Record device init, file: %s", path.c_str()));
    init_frame_handover();

    rec::RecordHead head;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const bool read = file != nullptr && rec::read_head(file, head);
    // The file was opened only for its head; the player is given the path instead of this stream.
    if (file != nullptr) std::fclose(file);
    if (!read) {
        LOG_ERROR("record file " << path << ": its head cannot be read");
        return;
    }

    tech_model = head.tech_model;
    rec_file_wrapper.updateTechModel(tech_model);
    depth_scale = head.depth_scale;
    cam_wrapper.set_depth_scale(depth_scale);
    rec_file_wrapper.set_depth_scale(depth_scale);

    file_depth_streaming = head.depth_streaming != 0;
    file_color_streaming = head.color_streaming != 0;
    file_left_ir_streaming = head.left_ir_streaming != 0;
    file_right_ir_streaming = head.right_ir_streaming != 0;
    stream_mask = head.all_streams;
    base_info = head.base_info;
    depth_calib = head.depth_calib;
    color_calib = head.color_calib;
    leftIR_calib = {};
    rightIR_calib = {};
    file_depth_width = head.depth.width;
    file_depth_height = head.depth.height;
    file_color_width = head.color.width;
    file_color_height = head.color.height;
    file_left_ir_width = head.left_ir.width;
    file_left_ir_height = head.left_ir.height;
    file_right_ir_width = head.right_ir.width;
    file_right_ir_height = head.right_ir.height;
    file_new_calib = head.new_calib;

    orvantis::post_processing_filters_v2& filters = rec_file_wrapper.filters;
    // The magnitude counts, so -0.2 marks a ToF camera just as 0.2 does, while 0 leaves is_tof as
    // it was.
    if (std::fabs(depth_calib.distortion[0]) > kTofDistortionThreshold) is_tof = true;
    if (is_tof) filters.tof_undistort = true;
    // The filters get pointers to this device's own members, not copies, so the calibrations must
    // stay at the same address for as long as the filters use them.
    filters.depth_calib = &depth_calib;
    filters.color_calib = &color_calib;
    filters.depth_lens_type = 0;
    filters.color_lens_type = 0;

    file_lib_version = head.lib_version;
    file_path = path;

    // Each flag counts as 0 or 1, so a recording with depth and colour only gives 2.
    callback_data.stream_count =
        static_cast<int32_t>(file_depth_streaming) + static_cast<int32_t>(file_color_streaming) +
        static_cast<int32_t>(file_left_ir_streaming) + static_cast<int32_t>(file_right_ir_streaming);
    // Unsigned arithmetic: a damaged head's times must not overflow.
    callback_data.duration_ms =
        static_cast<int64_t>(static_cast<uint64_t>(head.stop_ms) - static_cast<uint64_t>(head.start_ms));

    if (std::string(base_info.modelName) == kDefaultTofModel) {
        remove_outlier = true;
        fill_hole = true;
        time_domain_process = true;
        median_process = true;
        // Held to the end of the block, so both the frame count and the colour scheme are set
        // under it.
        std::lock_guard<std::mutex> lock(feature_mutex);
        time_domain_frames = kDefaultTofTimeDomainFrames;
        rec_file_wrapper.color_scheme = kDefaultTofColorScheme;
    }

    LOG_DEBUG(format("record_duration_start: %llu, record_duration_stop: %llu",
                     static_cast<unsigned long long>(head.start_ms), static_cast<unsigned long long>(head.stop_ms)));
    filters.release_data();
    rec_file_wrapper.check_create_new_calib_data(file_new_calib, file_depth_width, file_depth_height, file_color_width,
                                                 file_color_height);
    // Registered last, because framePlayback receives this device and must find the fields above
    // filled in. A failure is only logged, and the constructor still completes.
    if (rec_file_wrapper.QXRegisterPlayback(framePlayback, this, path) != 0) LOG_DEBUG("QXRegisterPlayback failed");
}
