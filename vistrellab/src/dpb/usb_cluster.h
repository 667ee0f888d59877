// Start and stop of libusb, the list of attached USB cameras and the making
// of their streams.
#pragma once

#include <string>
#include <vector>

#include "dpb/libusb_stream.h"

namespace orvantis {

class UsbCluster {
public:
    // libusb_init on the default context: 0 or libusb's negative code.
    static int InitUsbLib();
    static void DeinitUsbLib();
    // Serial numbers of the attached cameras whose serial could be read, in
    // device-list order; empty when none or when the listing fails.
    static std::vector<std::string> GetDeviceList();
    // A new, not yet opened stream for the id; the caller owns it.
    static ITransferStream* GetStream(const std::string& id);
};

}  // namespace orvantis
