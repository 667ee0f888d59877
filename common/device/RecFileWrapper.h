// The record-file player of a device. Every device holds one; only a device
// made from a record file registers it. Registering starts two threads: the
// record reader hands every image record to the image callback, paced by
// the recorded duration and the chosen speed; the processing thread moves
// what the parse functions queued through the player's pipeline into the
// device's output, Color3D and registration queues. Unregistering ends and
// joins both.
//
// Units (rec_file_player_*.{h,cpp}): the clock and sleep (clock), the header
// scan and the duration rule (timing), the processing pass (process), the
// reader's loop and pacing (reader), the device's image callback and
// registration (device).
#pragma once

#include <QXApi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QXThread.h"
#include "post_processing_filters_v2.h"
#include "rec_file_player_clock.h"
#include "record_file.h"

struct CallbackData;

// The image callback the record-file device registers: hands the image to
// the parse function of its component; user is the OrvantisDevice.
void framePlayback(QX_IMAGE_DATA* image, void* user);

class RecFileWrapper {
public:
    // The image callback: the image (valid during the call only) and the
    // user pointer given at registration.
    using QX_FRAME_PLAYBACK = void (*)(QX_IMAGE_DATA*, void*);

    // Registration's answer for a file without image data (or that cannot be
    // opened).
    static constexpr int kNoImageData = -1001;
    // The longest single sleep of the reader: quit and pause are seen within
    // one slice.
    static constexpr std::chrono::milliseconds kSleepSlice{100};
    // The processing thread's pause between passes.
    static constexpr std::chrono::milliseconds kProcessPause{1};

    // Builds the pipeline (pairing queues ready, decompressor) and releases
    // its data.
    RecFileWrapper();
    // Joins threads an owner left running.
    ~RecFileWrapper();
    RecFileWrapper(const RecFileWrapper&) = delete;
    RecFileWrapper& operator=(const RecFileWrapper&) = delete;

    // Starts playback of the file: user is the OrvantisDevice, whose
    // callback block gives the records per frame, the recorded duration and
    // the queues. 0, or kNoImageData when the file holds no image data or
    // cannot be opened (nothing started then).
    int QXRegisterPlayback(QX_FRAME_PLAYBACK callback, void* user, const std::string& path);
    // The same with the callback block given apart from the user pointer.
    int QXRegisterPlayback(QX_FRAME_PLAYBACK callback, void* user, const std::string& path, CallbackData* data);
    // Ends and joins both threads (a paused reader is woken), closes the
    // file, then releases the pipeline's data. Safe to call again or before
    // any registration.
    void QXUnregisterPlayback();
    void set_depth_scale(float scale);
    void do_rgb_stream_undistort(bool on);
    void do_ir_stream_undistort(bool on);
    // flag set: new depth and colour calibrations for the recorded sizes;
    // clear: the default colour remapper only. Answers flag != 0.
    bool check_create_new_calib_data(int flag, int depth_width, int depth_height, int color_width, int color_height);
    // Keeps the recorded tech model; one starting with "V" or "v" selects the
    // Turbo depth scheme.
    void updateTechModel(const std::string& model);

    // ---- playback state: written by the UI thread, read by the player ----
    // Playback status values.
    static constexpr int kStatusNeverSet = 0;
    static constexpr int kStatusPlaying = 1;
    static constexpr int kStatusPaused = 2;

    // Pauses playback (status 2).
    void QXPaused();
    // Resumes playback (status 1).
    void QXResume();
    int QXStatus() const;
    // Sets the status; anything but "playing" pauses, so 0 pauses like 2.
    void QXStatus(int new_status);

    // Repeat at the end of the file (on by default) and the speed factor
    // of the pacing (callers give values above 0).
    void QXSetRepeat(bool on);
    void QXSetSpeed(float factor);
    // The record's length in nanoseconds; 0 until a record is measured.
    uint64_t QXGetDuration() const;
    // The position in nanoseconds: the whole frames played times the frame
    // period plus the time played within the current frame, never past the
    // duration; 0 while no frame count is known.
    uint64_t QXGetCurrent() const;

    // Depth/colour registration and Color3D processing of played frames;
    // switching one on switches the other off.
    void enable_RGBD_Registration(bool on);
    void enable_Color3D(bool on);

    // Thread bodies; arg is the wrapper.
    static void* playbackWorkerThread(void* arg);
    static void* prePlayBackProcessThread(void* arg);

    // Set while no playback runs; both threads end when it is set.
    std::atomic<bool> quit{true};
    // Set by the device's stops before they unregister the player.
    std::atomic<bool> stop_request{false};
    std::string tech_model;
    std::atomic<float> depth_scale{1.0f};
    // Depth colour scheme handed to the pipeline with every image.
    std::atomic<int> color_scheme{0};
    std::atomic<bool> paused{false};
    std::atomic<int> status{kStatusNeverSet};
    std::atomic<bool> rgbd_registration{false};
    std::atomic<bool> color3d{false};
    std::atomic<bool> _repeat{true};
    std::atomic<float> speed{1.0f};
    std::atomic<uint64_t> duration{0};

    // The player's clock, filled by its reader: whole frames played since
    // the pass began, frames in the file and nanoseconds played within the
    // current frame. Guarded by times_mutex, one lock for every player.
    static std::mutex times_mutex;
    uint32_t frames_played = 0;
    uint32_t frame_count = 1;
    uint32_t position_offset = 0;

    orvantis::post_processing_filters_v2 filters;

    // The reader's clock and sleep; set before registering (tests hand in
    // one that never waits).
    orvantis::playback_clock* clock = &orvantis::playback_clock::system();

private:
    using time_point = orvantis::playback_clock::time_point;

    // Ends and joins the threads of a registration, once each.
    void stop_threads();
    // Sets the paused flag and the status together and wakes a paused
    // reader.
    void set_pause_state(bool pause, int new_status);

    // ---- the reader (rec_file_player_reader.cpp) ----
    void run_reader();
    void run_processing();
    // Nanoseconds from the anchor image's due time to image `index`'s.
    int64_t due_offset_ns(uint64_t index) const;
    time_point due_time(uint64_t index) const;
    // Makes image `index` due at `at`, at the current speed.
    void rebase(uint64_t index, time_point at);
    // Sleeps in slices until image `index` is due, growing the position
    // offset by the slept time x speed. False when quit or pause cut it
    // short (the time left is kept for the resume).
    bool wait_until_due(uint64_t index);
    // Back to the first record at the end of a pass or at a damaged record.
    void end_pass(bool delivered);
    void count_frame();

    QX_FRAME_PLAYBACK callback_ = nullptr;
    void* user_ = nullptr;
    CallbackData* data_ = nullptr;
    std::string path_;
    orvantis::record::RecordReader reader_;
    int32_t streams_ = 0;          // records per frame
    int64_t frame_period_ns_ = 0;  // duration / frame count

    // Reader thread only: the pacing anchor (image anchor_index_ of the pass
    // is due at anchor_time_ at anchor_speed_), the images delivered in this
    // pass, and the wait a pause cut short.
    time_point anchor_time_{};
    uint64_t anchor_index_ = 0;
    float anchor_speed_ = 1.0f;
    uint64_t images_read_ = 0;
    std::chrono::nanoseconds wait_left_{0};
    // One growable buffer per component (depth, colour, left IR, right IR)
    // and the spare the next record is read into before it is swapped with
    // its component's; buffers only grow, so steady playback allocates
    // nothing.
    std::array<std::vector<uint8_t>, 4> buffers_;
    std::vector<uint8_t> spare_;

    std::mutex pause_mutex_;
    std::condition_variable pause_wake_;

    QXThread reader_thread_;
    QXThread process_thread_;
    bool reader_running_ = false;
    bool process_running_ = false;
};
