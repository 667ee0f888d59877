// The network camera IP update: force IP, persistent address, netmask and
// gateway, SDK restart and one awaited discovery cycle, on a worker thread.
#include "device_ip_update.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "QXApiAdapter.h"
#include "device_detection.h"
#include "liborvantis.h"

namespace orvantis {

namespace {

// The device component and its persistent network features.
constexpr QX_COMPONENT_ID kDeviceComponent = QX_COMPONENT_DEVICE;
constexpr uint32_t kFeaturePersistentIp = 0x1010;
constexpr uint32_t kFeaturePersistentNetmask = 0x1011;
constexpr uint32_t kFeaturePersistentGateway = 0x1012;

// An empty address text stands for this one; as the target address it asks
// the camera to drop its address.
constexpr const char* kNoAddress = "0.0.0.0";
// compare_mac_address looks at this many characters of each text.
constexpr size_t kMacCompareChars = 31;
constexpr int kAddressParts = 4;
constexpr uint32_t kByteMask = 0xFF;

std::string or_no_address(const std::string& text) { return text.empty() ? kNoAddress : text; }

// The four byte values of a packed address, highest first.
int address_byte(uint32_t packed, int index) {
    // For 0xC0A8010A and index 1 the shift is 16, which leaves 0xC0A8, and the mask keeps 0xA8,
    // that is 168.
    const int shift = 8 * (kAddressParts - 1 - index);
    return static_cast<int>((packed >> shift) & kByteMask);
}

// Writes one persistent value with its line before; true when written.
bool write_persistent(QX_DEV_HANDLE device, uint32_t feature, const char* what, uint32_t packed) {
    std::printf("Set persistent %s 0x%x(%d.%d.%d.%d)\n", what, packed, address_byte(packed, 0), address_byte(packed, 1),
                address_byte(packed, 2), address_byte(packed, 3));
    std::fflush(stdout);
    const QX_STATUS status = QXAdapterSetInt(device, kDeviceComponent, feature, static_cast<int32_t>(packed));
    if (status != QX_SUCCESS) {
        std::printf("Set persistent %s failed : %d\n", what, status);
        std::fflush(stdout);
        return false;
    }
    return true;
}

}  // namespace

device_ip_update::device_ip_update(ip_update_timing timing) : timing(timing) {}

// Cuts short only the waits made through stop_within. SDK calls already under way run to their end
// before the join returns.
device_ip_update::~device_ip_update() {
    {
        std::lock_guard lock(stop_mutex);
        stop_requested = true;
    }
    stop_condition.notify_all();
    if (update_thread.joinable()) update_thread.join();
}

bool device_ip_update::stop_within(std::chrono::milliseconds span) {
    std::unique_lock lock(stop_mutex);
    // Returns at once when the stop was already requested, and false only after the full span has
    // passed without one.
    return stop_condition.wait_for(lock, span, [this] { return stop_requested.load(); });
}

// This setter and the list setter each clear the other's value, so the last call decides what the
// worker tries. The worker reads both without a lock, so call them before starting an update, not
// during one.
void device_ip_update::orvantis_device_set_current_iface(QX_INTERFACE_INFO iface) {
    iface_list.clear();
    current_iface = iface;
}

void device_ip_update::orvantis_device_set_current_iface_list(std::vector<QX_INTERFACE_INFO> ifaces) {
    current_iface = QX_INTERFACE_INFO{};
    iface_list = std::move(ifaces);
}

bool device_ip_update::set_device_target_net_info(device_detector* detector, std::string mac, std::string ip,
                                                  std::string gateway, std::string netmask) {
    // A worker left unjoined by a caller that skipped the final status read.
    if (update_thread.joinable()) update_thread.join();
    // The targets may change only after the join above, because a running worker reads them
    // without a lock. The join also matters for the thread assignment below: assigning over a
    // joinable std::thread terminates the program.
    target_mac = std::move(mac);
    target_ip = std::move(ip);
    target_gateway = std::move(gateway);
    target_netmask = std::move(netmask);
    // Not owned: the detector must outlive the worker. Null is accepted and skips both the cycle
    // lock and the final wait.
    this->detector = detector;
    // Set before the thread exists, so it cannot overwrite progress the worker has already
    // reported.
    update_status = started;
    update_thread = std::thread(&device_ip_update::orvantis_device_ip_update, this);
    return true;
}

int device_ip_update::get_device_ip_update_status() {
    const int status = update_status.load();
    // The worker sets finished just before its last output, so this join is short. Afterwards the
    // thread is no longer joinable, and later polls only return the status.
    if (status == finished && update_thread.joinable()) {
        std::printf("device ip update status check over, now jon update ip thread start!\n");
        std::fflush(stdout);
        update_thread.join();
        std::printf("join done\n");
        std::fflush(stdout);
    }
    return status;
}

// Resets the progress only; the last result stays readable.
void device_ip_update::reset_device_ip_update_status() { update_status = idle; }

// Read this once the status is finished; during a run the value is provisional and can change with
// each interface tried.
int device_ip_update::orvantis_device_ip_update_result() { return update_result.load(); }

// Ignores the case of the hex letters but not the separators: "0a:1b" equals "0A:1B", while
// "0a-1b" does not.
bool device_ip_update::compare_mac_address(std::string a, std::string b) {
    auto normalised = [](std::string text) {
        if (text.size() > kMacCompareChars) text.resize(kMacCompareChars);
        for (char& c : text) {
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    };
    return normalised(std::move(a)) == normalised(std::move(b));
}

uint32_t device_ip_update::pack_address(const std::string& dotted) {
    uint32_t packed = 0;
    size_t at = 0;
    for (int part = 0; part < kAddressParts; ++part) {
        const size_t dot = dotted.find('.', at);
        const std::string text = dotted.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // strtoul gives 0 for text that does not start with a number, and the mask below keeps the
        // low byte only, so a part of 256 also becomes 0.
        const uint32_t value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        packed = (packed << 8) | (value & kByteMask);
        if (dot == std::string::npos) {
            // Moves a short address up to its place: "10.1" has packed 0x0A01 at part 1, and the
            // shift by 16 gives 0x0A010000. With all four parts present the shift is 0.
            packed <<= 8 * (kAddressParts - 1 - part);
            break;
        }
        at = dot + 1;
    }
    return packed;
}

void device_ip_update::orvantis_device_ip_update() {
    // An exception leaving a thread function would terminate the program. Catching it here also
    // lets the code below report finished, so pollers do not wait forever.
    try {
        std::printf("device mac        = %s\n", target_mac.c_str());
        std::printf("device ip         = %s\n", target_ip.c_str());
        std::printf("device gate       = %s\n", target_gateway.c_str());
        std::printf("device mask       = %s\n", target_netmask.c_str());
        std::fflush(stdout);

        // Failure until a step that reached the camera says otherwise.
        update_result = force_failed;
        const std::string ip = or_no_address(target_ip);
        const std::string gateway = or_no_address(target_gateway);
        const std::string netmask = or_no_address(target_netmask);
        // True for an empty target as well as for a literal 0.0.0.0.
        const bool address_reset = ip == kNoAddress;
        // A single interface takes precedence over the list. With neither set there is nothing to
        // try: the result stays force_failed, and the SDK is still restarted.
        const std::vector<QX_INTERFACE_INFO> tries =
            current_iface.id[0] != '\0' ? std::vector<QX_INTERFACE_INFO>{current_iface} : iface_list;

        {
            // No discovery cycle uses the SDK while the camera changes and
            // the SDK restarts.
            std::unique_lock<std::mutex> cycle;
            if (detector != nullptr) cycle = detector->hold_cycle();

            // Runs until the camera has been opened on one interface. A failed interface open,
            // force IP or device open moves on to the next.
            for (const QX_INTERFACE_INFO& iface : tries) {
                QX_INTERFACE_HANDLE handle = nullptr;
                if (QXAdapterOpenInterface(iface.id, &handle) != QX_SUCCESS) continue;
                if (QXAdapterForceDeviceIP(handle, target_mac.c_str(), ip.c_str(), netmask.c_str(), gateway.c_str()) !=
                    QX_SUCCESS) {
                    update_result = force_failed;
                    std::printf("Force ip failed on interface %s\n", iface.id);
                    std::fflush(stdout);
                    continue;
                }
                std::printf("**** Set Temporary IP/Netmask/Gateway ...Done! ****\n");
                std::fflush(stdout);
                // A reset clears the stored netmask and gateway along with the address, whatever
                // values were asked for. The force IP call above still got the requested ones.
                const std::string persistent_netmask = address_reset ? kNoAddress : netmask;
                const std::string persistent_gateway = address_reset ? kNoAddress : gateway;

                // The list is refreshed before the open below, which looks for the camera under
                // its new address.
                QXAdapterUpdateDeviceList(handle);
                update_status = forced;

                QX_DEV_HANDLE device = nullptr;
                const QX_STATUS opened_status = QXAdapterOpenDeviceWithIP(handle, ip.c_str(), &device);
                if (opened_status != QX_SUCCESS) {
                    std::printf("Open device with target ip : %s failed : %d\n", ip.c_str(), opened_status);
                    std::fflush(stdout);
                    // The camera took the reset address; it need not answer there.
                    update_result = address_reset ? success : not_fixed;
                    continue;
                }

                update_status = opened;
                bool written_all = write_persistent(device, kFeaturePersistentIp, "IP", pack_address(ip));
                // &= evaluates its right side every time, so the netmask and gateway are still
                // written after an earlier failure; && would skip them.
                written_all &=
                    write_persistent(device, kFeaturePersistentNetmask, "Netmask", pack_address(persistent_netmask));
                written_all &=
                    write_persistent(device, kFeaturePersistentGateway, "Gateway", pack_address(persistent_gateway));

                // Marks that the three writes were attempted; whether they succeeded is told by
                // update_result.
                update_status = written;
                if (written_all) {
                    update_result = success;
                    std::printf("**** Set Persistent IP/Netmask/Gateway ...Done! ****\n");
                    std::fflush(stdout);
                } else {
                    // The temporary address was accepted, but at least one persistent value was
                    // not stored.
                    update_result = not_fixed;
                }
                QXAdapterCloseDevice(device, false);
                break;
            }

            // The SDK stop releases the interfaces opened above.
            const QX_STATUS deinit_status = QXAdapterDeinitLib();
            std::printf("[device ip update]QXDeinitLib done, ret = %d\n", deinit_status);
            std::fflush(stdout);
            // The restart follows every attempt, even when no interface accepted the address. Both
            // statuses are only printed and do not change update_result.
            const QX_STATUS init_status = QXAdapterInitLib();
            std::printf("[device ip update]QXinitLib done, ret = %d\n", init_status);
            std::fflush(stdout);
        }

        // The cycle lock is released by now, as it has to be: the discovery cycle requested below
        // needs that mutex.
        if (!stop_within(timing.restart_pause) && detector != nullptr) {
            // Clears the detector's waiting flag before returning, so the loop below cannot
            // mistake the previous wait for the new cycle's.
            detector->orvantis_device_refresh_notify();
            std::printf("device detect class ptr : %p\n", static_cast<void*>(detector));
            std::fflush(stdout);
            // Until the cycle asked for is published, the owner closes, or
            // the discovery thread does not come back in time.
            const auto deadline = std::chrono::steady_clock::now() + timing.cycle_limit;
            while (!detector->is_waiting()) {
                // The cycle does not start while the results flag is set, so the wait needs a
                // limit. The defaults allow about 1000 looks, 10 ms apart, in 10 seconds.
                if (std::chrono::steady_clock::now() >= deadline) {
                    LOG_WARNING("IP update: no discovery cycle published within the time limit");
                    break;
                }
                if (stop_within(timing.poll_interval)) break;
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR("IP update failed: " << e.what());
    }
    // Stored after the last change to update_result, so whoever reads finished can rely on the
    // result being final.
    update_status = finished;
    std::printf("device ip update done!\n");
    std::fflush(stdout);
}

}  // namespace orvantis
