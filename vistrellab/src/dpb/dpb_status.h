// The command facade's own answers (DPBCamVideoSource), besides the byte
// counts its parameter operations return on success. The USB/TCP camera
// (QxCameraDpb) tells them apart by these names.
#pragma once

#include "QXApi.h"

namespace orvantis::dpb::status {

// OpenDevice: the stream did not open, the receive thread did not start,
// or the device answered neither the presence check nor the version query.
inline constexpr int kOpenFailed = -1;
// A parameter operation's buffer is missing or has the wrong size.
inline constexpr int kBadArgument = -2;
// The operation needs the receive thread, and it does not run (the device
// is lost, or the camera is closed).
inline constexpr int kNeedsReceiveThread = -5;
// OpenDevice: the device reported a firmware initialisation error; the
// device is open all the same.
inline constexpr int kFirmwareInitError = -6;
// The exchange with the device failed: no reply, a refused or malformed
// reply, or a stream that is gone.
inline constexpr int kExchangeFailed = QX_ERR_TIMEOUT;

}  // namespace orvantis::dpb::status
