// The small GenICam description the emulator names in its first URL
// register, for third-party GigE Vision tools only (the SDK reads the
// device descriptor instead): the bootstrap identity strings, a few
// bootstrap registers, and what a tool needs to stream channel 0 (the depth
// image): its size, pixel format and payload size, acquisition start and
// stop, and the stream channel registers.
#pragma once

#include <cstdint>
#include <string>

namespace gevemu {

constexpr uint32_t kGenicamXmlAddress = 0x00200000;
constexpr uint32_t kGenicamXmlRoom = 0x00004000;
constexpr const char* kGenicamXmlName = "orvantis-g1-genicam.xml";

const std::string& genicamXml();
// The first URL register's text for the description at kGenicamXmlAddress.
std::string genicamUrl();

}  // namespace gevemu
