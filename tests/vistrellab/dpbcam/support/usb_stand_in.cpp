// The libusb stand-in of the transport tests, shared here so that the
// USB/TCP interface can enumerate fake USB cameras through its real seams.
#include "../../dpb/support/fake_usb.cpp"  // NOLINT(bugprone-suspicious-include)
