// A network camera on one emulated GigE Vision device at a loopback address:
// the emulator core served on a test thread (with the emulator's own
// descriptor unless the options carry another), the client's device object
// talking to it from 127.0.0.1 on an injectable clock, and the camera made
// on that device without an interface. Executables that include this link
// gev_emulator_core.
#pragma once

#include <Poco/Net/IPAddress.h>

#include <memory>
#include <string>

#include "GevEmulatedDevice.h"
#include "GevEmulatorDescriptor.h"
#include "HeartbeatClock.h"
#include "gev/GevDevice.h"
#include "gev/NetAdditions.h"
#include "gevcam/QxCameraGev.h"

namespace vxtest {

struct GevCameraRig {
    static constexpr const char* kSerial = "OG1-RIG-0001";
    static constexpr uint64_t kMac = 0x001A2B3C4D5EULL;

    // `model` is the model name discovery reported.
    GevCameraRig(const std::string& address, gevemu::DeviceOptions options, const std::string& model = "G1")
        : emulator(address, withDescriptor(std::move(options))) {
        OrvantisStream::Gev::DiscoveryInfo info;
        info.serial = kSerial;
        info.model = model;
        info.manufacturer = "Orvantis";
        info.userName = "bench";
        info.mac = kMac;
        info.ip = Orvantis::Net::toInt(Poco::Net::IPAddress(address));
        info.mask = 0xFF000000u;
        info.gateway = 0;
        device =
            std::make_shared<OrvantisStream::Gev::GevDevice>(nullptr, info, Poco::Net::IPAddress("127.0.0.1"), clock);
        camera = std::make_shared<orvantis::QxCameraGev>(nullptr, device);
    }

    std::shared_ptr<gevtest::HeartbeatClock> clock = std::make_shared<gevtest::HeartbeatClock>();
    GevEmulatedDevice emulator;
    std::shared_ptr<OrvantisStream::Gev::GevDevice> device;
    std::shared_ptr<orvantis::QxCameraGev> camera;

private:
    static gevemu::DeviceOptions withDescriptor(gevemu::DeviceOptions options) {
        if (options.descriptorText.empty()) options.descriptorText = gevEmulatorDescriptor();
        return options;
    }
};

}  // namespace vxtest
