// An emulated camera ready for the viewer's device layer: starts the
// data-packet camera emulator with the test's extra arguments, starts the SDK
// through the viewer's forwarders, opens the camera by IP on the USB/TCP
// interface, reads its base information and closes camera and interface
// again. The camera stays in the SDK's device list until the next list
// update, so a test then opens it by id as the viewer does:
//
//     vxtest::EmulatedOrvantisDevice rig;
//     ASSERT_TRUE(rig.start({"--serial", "OD1-T-1"}, error)) << error;
//     auto dev = std::make_unique<OrvantisDevice>(rig.info());
//
// Declare the rig before the device: the device goes first, then the
// destructor stops the SDK and then the emulator. Header-only; links the
// viewer library (the real forwarders).
#pragma once

#include <QXApi.h>

#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "QXApiAdapter.h"

namespace vxtest {

class EmulatedOrvantisDevice {
public:
    // The interface the emulator's camera is reached through.
    static constexpr const char* kInterfaceId = "usb-dpb";
    // The SDK log level that switches its console output off.
    static constexpr int kSdkConsoleOff = 7;

    EmulatedOrvantisDevice() = default;
    ~EmulatedOrvantisDevice() { stop(); }
    EmulatedOrvantisDevice(const EmulatedOrvantisDevice&) = delete;
    EmulatedOrvantisDevice& operator=(const EmulatedOrvantisDevice&) = delete;

    // Starts emulator and SDK and reads the camera's base information; false
    // with `error` telling which step failed (everything started is stopped
    // again by stop() or the destructor).
    bool start(const std::vector<std::string>& emulatorArgs, std::string& error) {
        stop();
        if (!m_emulator.start(emulatorArgs, error)) return false;
        if (QX_STATUS s = QXAdapterInitLib(); s != QX_SUCCESS) return failed("QXAdapterInitLib", s, error);
        m_sdkStarted = true;
        QXSetLogLevel(kSdkConsoleOff);
        QX_INTERFACE_HANDLE iface = nullptr;
        if (QX_STATUS s = QXAdapterOpenInterface(kInterfaceId, &iface); s != QX_SUCCESS) {
            return failed("QXAdapterOpenInterface", s, error);
        }
        QX_DEV_HANDLE device = nullptr;
        QX_STATUS s = QXAdapterOpenDeviceWithIP(iface, m_emulator.address().c_str(), &device);
        if (s != QX_SUCCESS && s != QX_ERR_FIRMWARE_INIT) {
            QXAdapterCloseInterface(iface);
            return failed("QXAdapterOpenDeviceWithIP", s, error);
        }
        m_info = QX_DEVICE_BASE_INFO{};
        s = QXAdapterGetDeviceInfo(device, &m_info);
        QXAdapterCloseDevice(device, false);
        QXAdapterCloseInterface(iface);
        if (s != QX_SUCCESS) return failed("QXAdapterGetDeviceInfo", s, error);
        return true;
    }

    // The SDK stopped, then the emulator. Any device made from info() must
    // be gone by now.
    void stop() {
        if (m_sdkStarted) QXAdapterDeinitLib();
        m_sdkStarted = false;
        m_emulator.stop();
    }

    // What OrvantisDevice(info) opens; a copy the test may change.
    QX_DEVICE_BASE_INFO& info() { return m_info; }
    // The emulator: its address and command log (--log-commands is on).
    EmulatorProcess& emulator() { return m_emulator; }

private:
    static bool failed(const char* step, QX_STATUS status, std::string& error) {
        error = std::string(step) + " failed: " + std::to_string(status);
        return false;
    }

    EmulatorProcess m_emulator;
    bool m_sdkStarted = false;
    QX_DEVICE_BASE_INFO m_info{};
};

}  // namespace vxtest
