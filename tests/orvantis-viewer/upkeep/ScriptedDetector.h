// A device detector whose lists a test fills: the removed, added and
// current lists, the results flag and the device removed last, as the
// discovery thread would publish them. Its cycle lock is a test mutex; the
// detector counts how often it was taken and can run a hook once it is held.
#pragma once

#include <algorithm>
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
    void remove_from_current_list(QX_DEVICE_BASE_INFO info) override { eraseInfo(current, info); }
    void remove_from_removed_list(QX_DEVICE_BASE_INFO info) override {
        std::erase_if(removed, [&](const QX_DEVICE_BASE_INFO& r) { return orvantis::operator==(r, info); });
    }
    void add_to_current_list(orvantis::QX_DEVICE_INFO info) override { current.push_back(info); }
    void clear_all_devices() override {
        added.clear();
        removed.clear();
        current.clear();
    }
    std::vector<QX_INTERFACE_INFO> orvantis_get_net_interface_info() override { return {}; }
    std::vector<QX_DEVICE_BASE_INFO> orvantis_get_net_device_info() override { return {}; }
    void orvantis_device_refresh_notify() override {}
    int get_device_detect_status() override { return 0; }
    void set_device_showing(const std::string& id) override { showing = id; }
    void set_last_remove_device(const std::string& id) override { last_removed = id; }
    std::string get_last_remove_device() override { return last_removed; }
    bool results_ready() override { return ready; }
    void set_results_ready(bool value) override { ready = value; }
    bool is_waiting() override { return true; }
    std::unique_lock<std::mutex> hold_cycle() override {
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

    std::vector<orvantis::QX_DEVICE_INFO> added;
    std::vector<QX_DEVICE_BASE_INFO> removed;
    std::vector<orvantis::QX_DEVICE_INFO> current;
    bool ready = false;
    bool throw_on_added = false;
    std::string showing;
    std::string last_removed;
    std::mutex cycle;
    int cycle_holds = 0;
    std::function<void()> on_cycle_held;

private:
    static void eraseInfo(std::vector<orvantis::QX_DEVICE_INFO>& list, const QX_DEVICE_BASE_INFO& info) {
        std::erase_if(list, [&](const orvantis::QX_DEVICE_INFO& d) { return orvantis::operator==(d.base_info, info); });
    }
};

}  // namespace vxtest
