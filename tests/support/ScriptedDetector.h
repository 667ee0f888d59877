// A device detector a test drives in place of the discovery thread: its
// lists are plain members the test fills (publish() sets them and the
// results flag as a finished cycle would), every call the shell or the IP
// updater makes is counted, and its cycle lock is a test mutex with hooks
// before it is taken and once it is held. Counters and flags the IP
// updater's worker touches are atomics. Header-only; needs the viewer's
// device layer.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_detection.h"

namespace vxtest {

class ScriptedDetector : public orvantis::device_detector {
public:
    std::vector<orvantis::QX_DEVICE_INFO> get_added_devices() override {
        if (throw_on_added) throw std::runtime_error("scripted failure");
        return added;
    }
    std::vector<QX_DEVICE_BASE_INFO> get_removed_devices() override { return removed; }
    void remove_from_added_list(QX_DEVICE_BASE_INFO info) override { eraseInfo(added, info); }
    void remove_from_current_list(QX_DEVICE_BASE_INFO info) override {
        eraseInfo(current, info);
        forgotten.emplace_back(info.id);
    }
    void remove_from_removed_list(QX_DEVICE_BASE_INFO info) override {
        std::erase_if(removed, [&](const QX_DEVICE_BASE_INFO& r) { return orvantis::operator==(r, info); });
    }
    void add_to_current_list(orvantis::QX_DEVICE_INFO info) override { current.push_back(info); }
    void clear_all_devices() override {
        added.clear();
        removed.clear();
        current.clear();
        ++clears;
    }
    std::vector<QX_INTERFACE_INFO> orvantis_get_net_interface_info() override {
        ++interface_queries;
        return net_ifaces;
    }
    std::vector<QX_DEVICE_BASE_INFO> orvantis_get_net_device_info() override { return net_devices; }
    // A request is published at once unless publish_on_refresh is cleared:
    // then is_waiting() stays false, as while a cycle runs.
    void orvantis_device_refresh_notify() override {
        if (on_refresh) on_refresh();
        waiting = publish_on_refresh.load();
        ++refreshes;
    }
    int get_device_detect_status() override { return detect_status; }
    void set_device_showing(const std::string& id) override { showing = id; }
    void set_last_remove_device(const std::string& id) override { last_removed = id; }
    std::string get_last_remove_device() override { return last_removed; }
    bool results_ready() override { return ready; }
    void set_results_ready(bool value) override {
        ready = value;
        if (value) ++results_raised;
    }
    bool is_waiting() override { return waiting; }
    std::unique_lock<std::mutex> hold_cycle() override {
        if (before_cycle_hold) before_cycle_hold();
        std::unique_lock<std::mutex> lock(cycle);
        ++cycle_holds;
        if (on_cycle_held) on_cycle_held();
        return lock;
    }

    // Publishes a cycle: the lists and the results flag.
    void publish(std::vector<orvantis::QX_DEVICE_INFO> found, std::vector<QX_DEVICE_BASE_INFO> gone = {}) {
        added = std::move(found);
        removed = std::move(gone);
        ready = true;
    }

    // Lists (UI thread).
    std::vector<orvantis::QX_DEVICE_INFO> added;
    std::vector<QX_DEVICE_BASE_INFO> removed;
    std::vector<orvantis::QX_DEVICE_INFO> current;
    std::vector<QX_INTERFACE_INFO> net_ifaces;
    std::vector<QX_DEVICE_BASE_INFO> net_devices;
    std::vector<std::string> forgotten;  // ids taken off the current list
    std::string showing;
    std::string last_removed;
    bool throw_on_added = false;
    int interface_queries = 0;

    // Flags and counters any thread may touch.
    std::atomic<bool> ready{false};
    std::atomic<int> results_raised{0};
    std::atomic<int> detect_status{0};
    std::atomic<int> clears{0};
    std::atomic<int> refreshes{0};
    std::atomic<bool> waiting{true};
    std::atomic<bool> publish_on_refresh{true};

    // The cycle lock; set the hooks before a worker starts.
    std::mutex cycle;
    std::atomic<int> cycle_holds{0};
    std::function<void()> before_cycle_hold;
    std::function<void()> on_cycle_held;
    std::function<void()> on_refresh;

private:
    static void eraseInfo(std::vector<orvantis::QX_DEVICE_INFO>& list, const QX_DEVICE_BASE_INFO& info) {
        std::erase_if(list, [&](const orvantis::QX_DEVICE_INFO& d) { return orvantis::operator==(d.base_info, info); });
    }
};

}  // namespace vxtest
