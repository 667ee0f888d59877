/*
 * Starts and stops libusb's default context and lists cameras by serial number through the
 * replaceable call table.
 */
#include "dpb/usb_cluster.h"

#include "dpb/usb_api.h"

namespace orvantis {

int UsbCluster::InitUsbLib() { return usbApi().init(nullptr); }

void UsbCluster::DeinitUsbLib() { usbApi().exit(nullptr); }

std::vector<std::string> UsbCluster::GetDeviceList() {
    std::vector<std::string> serials;
    const UsbApi& api = usbApi();
    libusb_device** list = nullptr;
    const ssize_t count = api.get_device_list(nullptr, &list);
    if (count < 0 || list == nullptr) return serials;
    for (ssize_t i = 0; i < count; ++i) {
        char serial[128] = {};
        if (get_sn(list[i], serial) == 1) serials.emplace_back(serial);
    }
    // The 1 also drops the list's reference on each device, so no entry may be used afterwards.
    api.free_device_list(list, 1);
    return serials;
}

ITransferStream* UsbCluster::GetStream(const std::string& id) { return new libusb_stream(id); }

}  // namespace orvantis
