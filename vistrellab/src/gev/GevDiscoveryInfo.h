// What a discovery acknowledge tells of a GigE Vision device: the record
// discovery fills and the device object keeps.
#pragma once

#include <cstdint>
#include <string>

namespace OrvantisStream::Gev {

// The acknowledge's fields in host order. Texts end at their first zero byte
// or at the end of their field.
struct DiscoveryInfo {
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint32_t deviceMode = 0;
    uint64_t mac = 0;  // 48 bits: high 16 above low 32
    uint32_t ipConfigOptions = 0;
    uint32_t ipConfigCurrent = 0;
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gateway = 0;
    std::string manufacturer;
    std::string model;
    std::string deviceVersion;
    std::string makerInfo;
    std::string serial;
    std::string userName;

    // Serial number, "#", current IP address as dotted decimal text.
    std::string deviceId() const;
    std::string ipText() const;
};

}  // namespace OrvantisStream::Gev
