// The descriptor the GigE Vision camera emulator serves by default, as its
// file holds it. Executables that include this link gev_emulator_core (which
// names the descriptor folder).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vxtest {

inline std::string gevEmulatorDescriptor() {
    std::ifstream in(std::string(GEV_EMU_DESCRIPTOR_DIR) + "/orvantis-g1.xml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vxtest
