// The viewer's background device detector: one thread that asks the SDK for
// its interfaces, lists the cameras of every USB and Ethernet interface,
// probes each found camera by opening and closing it (four at a time) and
// publishes what it found, what disappeared and the probe results under one
// mutex, for the UI thread's device refresh to take.
#pragma once

#include <QXApi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvantis {

// One probed device: its base information, the status of the probe's open
// (0, the firmware-init error -1024 when it opened in that state, or the
// failing status) and the firmware error code that open reported.
struct QX_DEVICE_INFO {
    QX_DEVICE_BASE_INFO base_info{};
    int32_t open_status = 0;
    uint32_t fw_error_code = 0;
};

// Two records name one device when their device ids and the ids of the
// interfaces they were found on are equal.
bool operator==(const QX_DEVICE_BASE_INFO& a, const QX_DEVICE_BASE_INFO& b);

// What the shell and the IP updater use of the detector. The program's one
// detector implements it; tests script it.
class device_detector {
public:
    virtual ~device_detector() = default;

    virtual std::vector<QX_DEVICE_INFO> get_added_devices() = 0;
    virtual std::vector<QX_DEVICE_BASE_INFO> get_removed_devices() = 0;
    virtual void remove_from_added_list(QX_DEVICE_BASE_INFO info) = 0;
    virtual void remove_from_current_list(QX_DEVICE_BASE_INFO info) = 0;
    virtual void remove_from_removed_list(QX_DEVICE_BASE_INFO info) = 0;
    virtual void add_to_current_list(QX_DEVICE_INFO info) = 0;
    virtual void clear_all_devices() = 0;
    // The Ethernet interfaces of the last cycle, and its network cameras.
    virtual std::vector<QX_INTERFACE_INFO> orvantis_get_net_interface_info() = 0;
    virtual std::vector<QX_DEVICE_BASE_INFO> orvantis_get_net_device_info() = 0;
    // Wakes the thread waiting after a published cycle: one more cycle.
    virtual void orvantis_device_refresh_notify() = 0;
    // 1 while a cycle may run, 0 while the thread waits for a request.
    virtual int get_device_detect_status() = 0;
    virtual void set_device_showing(const std::string& id) = 0;
    virtual void set_last_remove_device(const std::string& id) = 0;
    virtual std::string get_last_remove_device() = 0;

    // The results flag: set when a cycle published, cleared by the UI thread
    // once it applied the lists. No cycle starts while it is set.
    virtual bool results_ready() = 0;
    virtual void set_results_ready(bool ready) = 0;
    // True while the thread waits for a refresh request after publishing.
    virtual bool is_waiting() = 0;
    // Held by every SDK stop-and-start, so that it never overlaps the SDK
    // calls of a discovery cycle.
    virtual std::unique_lock<std::mutex> hold_cycle() = 0;
};

// The environment variable naming data-packet cameras reached over TCP
// (comma-separated dotted IPv4 addresses): each cycle makes the SDK list them
// on the USB/TCP interface. Unset in normal use.
inline constexpr const char* kTcpCamerasVariable = "ORVANTIS_TCP_CAMERAS";

// The pauses of the discovery thread: the short one before a cycle, and
// the step of every timed wait (zero: delay_time seconds).
struct discovery_timing {
    std::chrono::milliseconds first_pause{100};
    std::chrono::milliseconds wait_step{0};
};

class device_detection final : public device_detector {
public:
    // Starts the discovery thread; its first cycle follows a short pause.
    device_detection();
    explicit device_detection(discovery_timing timing);
    // Asks the thread to end, wakes it and joins it.
    ~device_detection() override;
    device_detection(const device_detection&) = delete;
    device_detection& operator=(const device_detection&) = delete;

    std::vector<QX_DEVICE_INFO> get_added_devices() override;
    std::vector<QX_DEVICE_BASE_INFO> get_removed_devices() override;
    void remove_from_added_list(QX_DEVICE_BASE_INFO info) override;
    void remove_from_current_list(QX_DEVICE_BASE_INFO info) override;
    void remove_from_removed_list(QX_DEVICE_BASE_INFO info) override;
    void add_to_current_list(QX_DEVICE_INFO info) override;
    void clear_all_devices() override;
    std::vector<QX_INTERFACE_INFO> orvantis_get_net_interface_info() override;
    std::vector<QX_DEVICE_BASE_INFO> orvantis_get_net_device_info() override;
    void orvantis_device_refresh_notify() override;
    int get_device_detect_status() override;
    void set_device_showing(const std::string& id) override;
    void set_last_remove_device(const std::string& id) override;
    std::string get_last_remove_device() override;
    bool results_ready() override;
    void set_results_ready(bool ready) override;
    bool is_waiting() override;
    std::unique_lock<std::mutex> hold_cycle() override;

    void set_delay_time(int seconds);
    void clear_added_devices();
    void clear_removed_devices();
    // The probe pass over the detector's own lists.
    void updateDevicesStatusParallel();
    // The probe pass of a cycle: found devices against copies of the current
    // and added lists.
    static void updateDevicesStatusParallel(const std::vector<QX_DEVICE_BASE_INFO>& found,
                                            std::vector<QX_DEVICE_INFO>& current, std::vector<QX_DEVICE_INFO>& added);

    std::vector<QX_INTERFACE_INFO> interface_list;
    std::vector<QX_DEVICE_BASE_INFO> found_devices;
    std::vector<QX_DEVICE_BASE_INFO> removed_devices;
    std::vector<QX_DEVICE_INFO> current_devices;
    std::vector<QX_DEVICE_INFO> added_devices;
    std::condition_variable refresh_condition;
    std::mutex lists_mutex;
    bool waiting = false;
    std::atomic<bool> b_device_already{false};
    bool stop_requested = false;

private:
    void orvantis_cam_detect();
    void run_cycle(std::unique_lock<std::mutex>& lists);

    std::thread detect_thread;

public:
    int delay_time = 1;  // seconds of every timed wait of the thread
    char last_remove_device[32] = {};
    std::string device_showing;
    std::atomic<int> detect_status{0};
    std::mutex cycle_mutex;

private:
    std::chrono::milliseconds wait_step();  // under lists_mutex
    discovery_timing timing_;
};

// The enumeration of one cycle: the interface list and the selected devices
// (at most 100; id and IP texts filter when not empty).
QX_STATUS selectDevice(std::vector<QX_INTERFACE_INFO>& ifaces, const std::string& id, const std::string& ip,
                       std::vector<QX_DEVICE_BASE_INFO>& found);
// One interface's device-list update (a QXThread body; arg: the handle).
void* updateThreadFunc(void* arg);
// One probe (a QXThread body; arg: a QX_DEVICE_BASE_INFO*).
void* updateDeviceInfoThreadFunc(void* arg);

// The probe results of the running pass.
extern std::vector<QX_DEVICE_INFO> idev_list;
extern std::mutex update_device_mutex;

}  // namespace orvantis
