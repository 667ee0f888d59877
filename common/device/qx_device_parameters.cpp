// Parameter sets: saving, loading, copying and erasing a camera's parameters.
// The parameter files are not part of the viewer yet: every action answers
// that it failed and why.
#include "qx_device.h"

namespace {
constexpr int kParameterActionFailed = -2;
}

int OrvantisDevice::parameters_config(void*, int, std::string& message)
{
    message = "Parameter files are not built yet.";
    return kParameterActionFailed;
}
