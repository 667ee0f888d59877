// What the C API tests share: a started library whose context has been given a
// test interface holding test cameras (the test seam of the context), a fresh
// working directory for the descriptor files, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "QXApi.h"
#include "StreamCamera.h"
#include "TestKinds.h"
#include "api/QxApiFrame.h"
#include "context/QxContext.h"

namespace vxtest {

// A test interface whose cameras are test stream cameras. It makes a camera
// for an IP address it knows (open by IP) and records force-IP requests.
class StreamInterface : public TestInterface {
public:
    explicit StreamInterface(const std::string& id, QX_INTERFACE_TYPE type = QX_INTERFACE_TYPE_OTHER_NET)
        : TestInterface(id, type) {}

    std::shared_ptr<StreamCamera> addStream(const std::string& deviceId, const std::string& descriptor) {
        auto cam = std::make_shared<StreamCamera>(this, deviceId, descriptor);
        devs().push_back(cam);
        return cam;
    }

    // Addresses that answer, with the device id and descriptor of the camera
    // made for each, and how its open ends.
    struct Peer {
        std::string deviceId;
        std::string descriptor;
        int openResult = 0;
    };
    std::map<std::string, Peer> peers;
    std::shared_ptr<StreamCamera> lastMade;

    std::shared_ptr<orvantis::QxCamera> tryGetCameraByIP(const std::string& ip) override {
        auto it = peers.find(ip);
        if (it == peers.end()) return {};
        lastMade = std::make_shared<StreamCamera>(this, it->second.deviceId, it->second.descriptor, ip);
        lastMade->openResult = it->second.openResult;
        return lastMade;
    }

    int forceIPResult = 0;
    int forceIPCalls = 0;
    uint64_t lastMac = 0;
    std::string lastIp, lastMask, lastGateway;
    int ForceIP(uint64_t mac, const std::string& ip, const std::string& netmask, const std::string& gateway) override {
        ++forceIPCalls;
        lastMac = mac;
        lastIp = ip;
        lastMask = netmask;
        lastGateway = gateway;
        return forceIPResult;
    }
};

class CapiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QX_SUCCESS, QXInitLib());
        QXSetLogLevel(7);  // the help lines of refused calls stay off the console
        iface = std::make_shared<StreamInterface>("test-cams");
        gCtx->appendInterfaceForTest(iface);
        ASSERT_EQ(QX_SUCCESS, QXOpenInterface("test-cams", &ifaceHandle));
    }
    void TearDown() override { QXDeinitLib(); }

    // Adds a camera to the test interface and opens it; its handle.
    QX_DEV_HANDLE openCamera(std::shared_ptr<StreamCamera>& cam, const std::string& id = "SC0001",
                             const std::string& descriptor = streamDescriptor()) {
        cam = iface->addStream(id, descriptor);
        QX_DEV_HANDLE dev = nullptr;
        QX_FW_ERRORCODE fw = 0xFFFFFFFFu;
        EXPECT_EQ(QX_SUCCESS, QXOpenDevice(ifaceHandle, id.c_str(), &dev, &fw));
        EXPECT_EQ(0u, fw);
        return dev;
    }

    // Enables depth alone at 64 x 48, lends `memory` (sized to one frame) and
    // starts capturing. Call under ASSERT_NO_FATAL_FAILURE.
    void startDepth64(QX_DEV_HANDLE dev, std::vector<uint8_t>& memory) {
        ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth));
        ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, kDepth64));
        uint32_t size = 0;
        ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
        memory.assign(size, 0);
        ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, memory.data(), size));
        ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    }

    ScopedWorkDir dir;
    std::shared_ptr<StreamInterface> iface;
    QX_INTERFACE_HANDLE ifaceHandle = nullptr;
};

}  // namespace vxtest
