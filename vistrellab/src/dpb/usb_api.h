// The libusb-1.0 calls the USB stream makes, gathered in one table so that a
// test can put a stand-in device behind them. The SDK uses the real library
// unless a test installs another table.
#pragma once

#include <libusb-1.0/libusb.h>
#include <sys/types.h>

namespace orvantis {

struct UsbApi {
    int (*init)(libusb_context** ctx);
    void (*exit)(libusb_context* ctx);
    ssize_t (*get_device_list)(libusb_context* ctx, libusb_device*** list);
    void (*free_device_list)(libusb_device** list, int unrefDevices);
    int (*get_device_descriptor)(libusb_device* dev, libusb_device_descriptor* desc);
    int (*get_active_config_descriptor)(libusb_device* dev, libusb_config_descriptor** config);
    void (*free_config_descriptor)(libusb_config_descriptor* config);
    uint8_t (*get_bus_number)(libusb_device* dev);
    uint8_t (*get_device_address)(libusb_device* dev);
    libusb_device* (*ref_device)(libusb_device* dev);
    void (*unref_device)(libusb_device* dev);
    int (*open)(libusb_device* dev, libusb_device_handle** handle);
    void (*close)(libusb_device_handle* handle);
    int (*claim_interface)(libusb_device_handle* handle, int interfaceNumber);
    int (*release_interface)(libusb_device_handle* handle, int interfaceNumber);
    int (*control_transfer)(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout);
    int (*bulk_transfer)(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int timeout);
    int (*get_string_descriptor_ascii)(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length);
};

// The table in use.
const UsbApi& usbApi();
// The table of the real libusb-1.0.
const UsbApi& realUsbApi();
// Installs another table (for tests); null goes back to the real library.
// The table must outlive its use.
void setUsbApi(const UsbApi* api);

}  // namespace orvantis
