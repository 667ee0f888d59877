// Small edits of the device descriptor text the emulator reports: reading
// and replacing the value text of one "feature" element (the serial number
// 0x5F00 and the firmware version 0x5F04). Only what the emulator needs; no
// XML library.
#pragma once

#include <cstdint>
#include <string>

namespace dpbemu {

bool loadTextFile(const std::string& path, std::string& out, std::string& error);

// The value text of the first unbound "feature" element whose "id"
// attribute is featureId (entity references decoded).
bool findFeatureText(const std::string& xml, uint32_t featureId, std::string& text);

// Replaces that text (escaped for XML); false when the element is missing
// or has no text to replace.
bool setFeatureText(std::string& xml, uint32_t featureId, const std::string& text);

// Integer as the descriptor writes it: decimal, or hexadecimal after "0x".
bool parseDescriptorInt(const std::string& text, uint32_t& out);

}  // namespace dpbemu
