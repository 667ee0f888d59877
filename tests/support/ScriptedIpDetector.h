// A device detector the test drives, for the IP update: it counts refresh
// requests, answers is_waiting() as the test sets it (or, with
// publishOnRefresh, as if every requested cycle were published at once), and
// hands out its own cycle mutex. The device lists are empty. A hook runs
// inside hold_cycle() and orvantis_device_refresh_notify(), so a test sees
// what the worker had done at that moment. Header-only; needs the viewer's
// device layer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_detection.h"

namespace vxtest {

class ScriptedIpDetector : public orvantis::device_detector {
public:
    std::vector<orvantis::QX_DEVICE_INFO> get_added_devices() override { return {}; }
    std::vector<QX_DEVICE_BASE_INFO> get_removed_devices() override { return {}; }
    void remove_from_added_list(QX_DEVICE_BASE_INFO) override {}
    void remove_from_current_list(QX_DEVICE_BASE_INFO) override {}
    void remove_from_removed_list(QX_DEVICE_BASE_INFO) override {}
    void add_to_current_list(orvantis::QX_DEVICE_INFO) override {}
    void clear_all_devices() override {}
    std::vector<QX_INTERFACE_INFO> orvantis_get_net_interface_info() override { return {}; }
    std::vector<QX_DEVICE_BASE_INFO> orvantis_get_net_device_info() override { return {}; }
    void orvantis_device_refresh_notify() override {
        if (onRefresh) onRefresh();
        waiting = publishOnRefresh.load();
        ++refreshes;
    }
    int get_device_detect_status() override { return 0; }
    void set_device_showing(const std::string&) override {}
    void set_last_remove_device(const std::string&) override {}
    std::string get_last_remove_device() override { return {}; }
    bool results_ready() override { return false; }
    void set_results_ready(bool) override {}
    bool is_waiting() override { return waiting; }
    std::unique_lock<std::mutex> hold_cycle() override {
        if (onHoldCycle) onHoldCycle();
        ++holds;
        return std::unique_lock<std::mutex>(cycle);
    }

    // Set before the worker starts.
    std::function<void()> onHoldCycle;
    std::function<void()> onRefresh;
    std::atomic<bool> publishOnRefresh{true};

    std::atomic<bool> waiting{true};
    std::atomic<int> refreshes{0};
    std::atomic<int> holds{0};
    std::mutex cycle;
};

}  // namespace vxtest
