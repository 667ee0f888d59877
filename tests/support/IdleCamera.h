// A camera without a device: every hook succeeds and does nothing, so the
// feature model answers from what it holds. The base of the feature tests'
// cameras and the interface tests' record cameras, and the camera of the
// descriptor fuzz target.
#pragma once

#include <string>

#include "camera/QxCamera.h"

namespace vxtest {

class IdleCamera : public orvantis::QxCamera {
public:
    explicit IdleCamera(orvantis::QxInterface* iface = nullptr) : QxCamera(iface) {}
    void setCapturing(bool on) { m_isCapturing = on; }

protected:
    void setInfoAfterConstruct(QX_DEVICE_BASE_INFO&) override {}
    int doOpen(std::string&) override { return 0; }
    int doClose(bool) override { return 0; }
    int doStart(int) override { return 0; }
    int doStop() override { return 0; }
    int doTrigger() override { return 0; }
    int doReadFeature(orvantis::QxComponent*, orvantis::QxFeature*) override { return 0; }
    int doWriteFeature(orvantis::QxComponent*, orvantis::QxFeature*, const void*, int) override { return 0; }
};

}  // namespace vxtest
