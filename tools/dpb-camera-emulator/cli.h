// Command line of the TCP front end, parsed into an emulator configuration.
#pragma once

#include <string>
#include <vector>

#include "emulator_core.h"

namespace dpbemu {

struct CommandLine {
    std::string bind = "127.0.0.1";
    int port = 7001;
    std::string descriptorPath;  // empty: the shipped descriptor
    std::string serial;          // replaces the descriptor's serial number when set
    bool firmwareGiven = false;  // --firmware: also rewrites the descriptor's firmware version
    int maxSessions = 0;         // 0: serve clients until stopped
    bool help = false;
    EmulatorConfig config;
};

// args excludes the program name. On failure `error` tells why.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

// Loads the descriptor file into out.config.descriptor and reconciles it
// with --serial and --firmware (without --firmware the firmware version is
// taken from the descriptor's feature 0x5F04 when it has one).
bool prepareDescriptor(CommandLine& out, std::string& error);

std::string usageText();
std::string defaultDescriptorPath();

// "2.5" or "2.5s" seconds, "500ms", "10f" frames.
bool parseWhen(const std::string& text, FaultTrigger& out);
// Decimal or "0x" hexadecimal, 32 bits.
bool parseWord(const std::string& text, uint32_t& out);

}  // namespace dpbemu
