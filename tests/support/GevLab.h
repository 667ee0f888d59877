// Emulated network cameras in the veth lab (VethLab.h) for tests through the
// C API: the lab, device addresses on its device side, the emulator's UDP
// front end serving in-process device cores on a thread of its own (with
// broadcast listeners on the device side, so discovery reaches them), and
// the started library with the interface of the SDK's side open.
//
// Use from a fixture: make the lab in SetUp and skip when !ok(); serve(),
// then startLibrary(); the destructor deinitialises the library and stops
// the front end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QXApi.h"
#include "VethLab.h"
#include "device_core.h"
#include "udp_server.h"

namespace vxtest {

class GevLab {
public:
    GevLab() = default;
    ~GevLab() {
        stopLibrary();
        stopServing();
    }
    GevLab(const GevLab&) = delete;
    GevLab& operator=(const GevLab&) = delete;

    bool ok() const { return m_lab.ok(); }
    const std::string& why() const { return m_lab.why(); }
    bool addDeviceAddress(const std::string& address) { return m_lab.addDeviceAddress(address); }
    bool addDefaultRoute(const std::string& gateway) { return m_lab.addDefaultRoute(gateway); }

    // Serves `devices` on their addresses (each must be on the device side)
    // until stopServing().
    ::testing::AssertionResult serve(std::vector<std::shared_ptr<gevemu::DeviceCore>> devices) {
        stopServing();
        gevemu::ServerOptions options;
        options.broadcastDevice = VethLab::kDeviceSide;
        m_server = std::make_unique<gevemu::UdpServer>(std::move(devices), options);
        std::string error;
        if (!m_server->open(error)) return ::testing::AssertionFailure() << error;
        m_serving = std::thread([this] { m_server->run(); });
        return ::testing::AssertionSuccess();
    }

    void stopServing() {
        if (m_serving.joinable()) {
            m_server->stop();
            m_serving.join();
        }
        m_server.reset();
    }

    // Starts the library (again) and opens the interface of the SDK's side.
    ::testing::AssertionResult startLibrary() {
        stopLibrary();
        if (QXInitLib() != QX_SUCCESS) return ::testing::AssertionFailure() << "QXInitLib";
        m_started = true;
        if (QXUpdateInterfaceList() != QX_SUCCESS) return ::testing::AssertionFailure() << "QXUpdateInterfaceList";
        uint32_t count = 0;
        if (QXGetInterfaceNumber(&count) != QX_SUCCESS) return ::testing::AssertionFailure() << "QXGetInterfaceNumber";
        std::vector<QX_INTERFACE_INFO> infos(count);
        uint32_t filled = 0;
        if (QXGetInterfaceList(infos.data(), count, &filled) != QX_SUCCESS) {
            return ::testing::AssertionFailure() << "QXGetInterfaceList";
        }
        m_ifaceId.clear();
        for (uint32_t i = 0; i < filled && i < count; ++i) {
            if (std::strcmp(infos[i].netInfo.ip, VethLab::kHostAddress) == 0) m_ifaceId = infos[i].id;
        }
        if (m_ifaceId.empty()) {
            return ::testing::AssertionFailure() << "the SDK's side of the lab is not listed as a network interface";
        }
        if (QXOpenInterface(m_ifaceId.c_str(), &m_iface) != QX_SUCCESS) {
            return ::testing::AssertionFailure() << "QXOpenInterface " << m_ifaceId;
        }
        return ::testing::AssertionSuccess();
    }

    void stopLibrary() {
        if (m_started) QXDeinitLib();
        m_started = false;
        m_iface = nullptr;
    }

    QX_INTERFACE_HANDLE iface() const { return m_iface; }
    const std::string& ifaceId() const { return m_ifaceId; }

private:
    VethLab m_lab;
    std::unique_ptr<gevemu::UdpServer> m_server;
    std::thread m_serving;
    bool m_started = false;
    std::string m_ifaceId;
    QX_INTERFACE_HANDLE m_iface = nullptr;
};

}  // namespace vxtest
