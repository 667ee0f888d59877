// Placeholder bodies: the IP setting page is being written.
#include "qx_ip_setting.h"

// The name is taken by value and moved into the member, so a temporary string is not copied.
qx_net_info::qx_net_info(std::string n) : name(std::move(n)) {}
// The argument is ignored; the text is whatever get_info returns.
std::string qx_net_info::show(int) { return get_info(); }
std::string qx_net_info::get_info() const { return {}; }
void qx_net_info::set_from_text(const std::string&) {}

qx_mac_info::qx_mac_info(std::string n) : name(std::move(n)) {}
std::string qx_mac_info::show(int) { return get_info(); }
std::string qx_mac_info::get_info() const { return {}; }
void qx_mac_info::init(const std::string&) {}

qx_ip_setting::qx_ip_setting() : ip_update(std::make_unique<orvantis::device_ip_update>()) {}
// Defaulted here, not in the header, so that the unique_ptr's delete is compiled where
// device_ip_update is a complete type.
qx_ip_setting::~qx_ip_setting() = default;
void qx_ip_setting::update(const QX_INTERFACE_INFO&, const QX_DEVICE_BASE_INFO&) {}
void qx_ip_setting::update(const std::vector<QX_INTERFACE_INFO>&, const std::vector<QX_DEVICE_BASE_INFO>&) {}
// Both overloads ignore their arguments and return the stored state unchanged.
int qx_ip_setting::show(const char*, orvantis::viewer_model&, orvantis::device_detector&) { return setting_state; }
int qx_ip_setting::show(const char*, orvantis::viewer_model&, orvantis::device_detector&,
                        const std::vector<QX_INTERFACE_INFO>&, const std::vector<QX_DEVICE_BASE_INFO>&)
{
    return setting_state;
}
bool qx_ip_setting::is_valid_address(const std::string&) { return false; }
