// Placeholder bodies: the device list upkeep is being written.
#include "device_list.h"

void refresh_devices(orvantis::device_detector&, device_list&, std::vector<orvantis::QX_DEVICE_INFO>&,
                     orvantis::device_models_list&, orvantis::viewer_model&, std::string&, bool)
{
}
void add_playback_device(device_list&, orvantis::device_models_list&, std::string&, orvantis::viewer_model&,
                         const std::string&)
{
}
bool check_record_file(const std::string&, std::string&) { return false; }
void stop_device_model(orvantis::device_model&, orvantis::viewer_model&) {}
void restart_sdk(orvantis::device_detector&) {}
