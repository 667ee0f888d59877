/*
 * Keeps the libusb call table in use behind one atomic pointer, so that reading and swapping it
 * need no lock.
 */
#include "dpb/usb_api.h"

#include <atomic>

namespace orvantis {

namespace {

// The entries are positional and have to follow the member order of UsbApi.
const UsbApi kRealApi = {
    libusb_init,
    libusb_exit,
    libusb_get_device_list,
    libusb_free_device_list,
    libusb_get_device_descriptor,
    libusb_get_active_config_descriptor,
    libusb_free_config_descriptor,
    libusb_get_bus_number,
    libusb_get_device_address,
    libusb_ref_device,
    libusb_unref_device,
    libusb_open,
    libusb_close,
    libusb_claim_interface,
    libusb_release_interface,
    libusb_control_transfer,
    libusb_bulk_transfer,
    libusb_get_string_descriptor_ascii,
};

std::atomic<const UsbApi*> g_api{&kRealApi};

}  // namespace

const UsbApi& usbApi() { return *g_api.load(std::memory_order_acquire); }

const UsbApi& realUsbApi() { return kRealApi; }

// The release store pairs with the acquire in usbApi, so a thread that sees the new pointer also
// sees the table's contents.
void setUsbApi(const UsbApi* api) { g_api.store(api != nullptr ? api : &kRealApi, std::memory_order_release); }

}  // namespace orvantis
