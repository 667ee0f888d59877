// The view model: one object for the whole run, owned by the program entry.
// This cut holds what the application shell uses of it: the layout values,
// the view mode and pause state, the notifications, the frame caches, the
// registration view queues, the event log, the no-device hint and the error
// popup. The stream tiles and views grow here.
#pragma once

#include <imgui.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QXImageCache.h"
#include "Queue.h"
#include "notifications.h"
#include "types.h"

class OrvantisDevice;

namespace orvantis {

class ux_window;
class device_model;
using device_models_list = std::vector<std::unique_ptr<device_model>>;

// The frame caches the views keep their shown frames in: [0] left IR,
// [1] right IR, [2] colour, [3] depth or Color 3D, [4] and [5] the two
// blended registration images.
struct viewer_cache {
    static constexpr int kRecords = 6;
    std::array<QX_IMAGE_CACHE, kRecords> records;
    // Every record's header values 0 and its arrays emptied (storage kept).
    void reset();
};

class viewer_model {
public:
    static constexpr float kPanelWidth = 340;
    static constexpr float kTopBarY = 32;
    static constexpr float kPanelY = 50;
    static constexpr float kEventLogHeight = 110;
    static constexpr int kRegistrationQueueCapacity = 2;
    static constexpr int kRegistrationQueues = 4;

    viewer_model();
    ~viewer_model();
    viewer_model(const viewer_model&) = delete;
    viewer_model& operator=(const viewer_model&) = delete;

    void set_device_list(std::vector<std::unique_ptr<OrvantisDevice>>* list);
    // Hands ready frames to the stream tiles and draws the stream area, then
    // the toasts.
    void handle_ready_frames(const rect& viewport, ux_window& window, int device_count, std::string& error_message,
                             QX_IMAGE_CACHE& left_ir, QX_IMAGE_CACHE& right_ir, QX_IMAGE_CACHE& depth,
                             QX_IMAGE_CACHE& color);
    // The view-mode bar above the stream area.
    void show_top_bar(ux_window& window, const rect& viewport, device_models_list& device_models);
    // The "Output" window with every event-log line.
    void show_event_log(ImFont* font, float x, float y, float w, float h);
    // Appends every non-empty piece of `text` between occurrences of
    // `delimiter`, in order.
    static void SplitString(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter);
    // Empties `pieces`, splits `text` at "#"; whether any piece resulted.
    static bool log_check(std::string text, std::vector<std::string>& pieces);
    // The "Add Source For Preview" hint while no device is shown.
    void show_no_device_overlay(ImFont* font, int x, int y);
    // The modal "Oops, something went wrong!" while the text is not empty.
    void popup_if_error(ImFont* font, std::string& error_message);
    // One frame from each registration queue, only when all four hold one,
    // overlaid pairwise.
    void render_registration_view();

    float panel_width = kPanelWidth;
    float top_bar_y = kTopBarY;  // the menu bar's height
    float panel_y = kPanelY;     // the device bar's height
    float event_log_height = kEventLogHeight;
    std::vector<std::unique_ptr<OrvantisDevice>>* device_list = nullptr;
    std::mutex streams_mutex;
    std::array<std::unique_ptr<Queue<QX_IMAGE_CACHE>>, kRegistrationQueues> registration_queues;
    notifications_model notifications;
    bool event_log_expanded = false;
    bool paused = false;
    std::atomic<int> view_mode{0};  // 0 2D, 1 Registration, 2 3D, 3 Color 3D
    bool view_changed = false;

    static viewer_cache data_cache;
};

// The error popup's key of an error text: every "0x" that starts a word,
// with what follows it up to a blank or a comma, reads "address", so texts
// that differ only in addresses share one key.
std::string error_popup_key(const std::string& text);

}  // namespace orvantis
