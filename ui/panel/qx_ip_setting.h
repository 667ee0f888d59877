// The IP setting page: the one-device form reached from a camera of the
// network camera list and the advanced form (a host interface or all of
// them, and the camera's MAC typed in). It checks what the user typed and
// starts the change on the updater it owns.
#pragma once

#include <QXApi.h>

#include <memory>
#include <string>
#include <vector>

#include "device_ip_update.h"

namespace orvantis {
class viewer_model;
class device_detector;
class notifications_model;
}  // namespace orvantis

// An IPv4 address typed as four fields of up to three digits.
class qx_net_info {
public:
    explicit qx_net_info(std::string name);
    // Draws the four fields on one line, `width` pixels wide in all.
    std::string show(int width);
    // Empty when all four are empty; else the fields joined by dots, an
    // empty field counting as 0.
    std::string get_info() const;
    // Fills the fields from "a.b.c.d"; an empty text empties them.
    void set_from_text(const std::string& dotted);

    std::string name;
    std::string text;
    char octets[4][4] = {};
};

// A MAC address typed as six fields of up to two hexadecimal digits.
class qx_mac_info {
public:
    explicit qx_mac_info(std::string name);
    std::string show(int width);
    // Empty unless all six fields hold a character; else joined by colons.
    std::string get_info() const;
    void init(const std::string& text);

    std::string name;
    std::string text;
    char octets[6][3] = {};
};

class qx_ip_setting {
public:
    // What show() returns (setting_state).
    enum state { editing = 0, accepted = 1, requested = 3, leaving = 4, done = 5 };

    qx_ip_setting();
    ~qx_ip_setting();
    qx_ip_setting(const qx_ip_setting&) = delete;
    qx_ip_setting& operator=(const qx_ip_setting&) = delete;

    // Prepares the one-device form.
    void update(const QX_INTERFACE_INFO& iface, const QX_DEVICE_BASE_INFO& device);
    // Prepares the advanced form.
    void update(const std::vector<QX_INTERFACE_INFO>& ifaces, const std::vector<QX_DEVICE_BASE_INFO>& devices);
    // One frame of the one-device form.
    int show(const char* title, orvantis::viewer_model& viewer, orvantis::device_detector& detector);
    // One frame of the advanced form.
    int show(const char* title, orvantis::viewer_model& viewer, orvantis::device_detector& detector,
             const std::vector<QX_INTERFACE_INFO>& ifaces, const std::vector<QX_DEVICE_BASE_INFO>& devices);

    // The page's address check: four decimal parts up to 255, three dots.
    static bool is_valid_address(const std::string& text);

    // The steps of a frame that act on the page's state, in the order show()
    // runs them; tests drive them without drawing.
    // "Accept": checks the IP, gateway and netmask texts that are not empty
    // (and, when `check_mac`, that the MAC is complete); the first refusal
    // goes to `log`, else the page is accepted.
    void accept(orvantis::notifications_model& log, bool check_mac = false, bool mac_complete = true);
    // Starts the change once accepted and both the detector and the updater
    // are idle: on the one-device interface when `ifaces` is null, else on
    // the advanced form's choice among them.
    void start_when_idle(orvantis::device_detector& detector, const std::vector<QX_INTERFACE_INFO>* ifaces = nullptr);
    // "Cancel": leaves (true) unless a change runs.
    bool cancel();
    // Takes the result of a finished change into `log` and resets the
    // updater (true); false while none is finished.
    bool take_result(orvantis::notifications_model& log, bool print);
    // The advanced form's interface choice (ifaces.size() for all of them):
    // refills the gateway and netmask from that interface.
    void choose_iface(int index, const std::vector<QX_INTERFACE_INFO>& ifaces);

    int setting_state = editing;
    std::unique_ptr<orvantis::device_ip_update> ip_update;
    std::vector<orvantis::NET_INTERFACE_INFO> host_ifaces;
    int iface_index = 0;
    QX_INTERFACE_INFO iface_info{};
    QX_DEVICE_BASE_INFO device_info{};
    std::string mac_text, ip_text, gateway_text, netmask_text;
    qx_mac_info mac_input{"mac"};
    qx_net_info ip_input{"ip"};
    qx_net_info gateway_input{"gateway"};
    qx_net_info netmask_input{"mask"};
    std::string iface_ip_text, iface_netmask_text;
};
