// The viewer's one seam to the camera SDK: a forwarder per C API function
// the viewer calls, named QXAdapter... for QX..., passing arguments and
// status through unchanged.
#pragma once

#include <QXApi.h>
