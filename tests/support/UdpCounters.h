// The kernel's UDP counters of the calling thread's network namespace (a
// thread moved into a lab namespace reads that namespace's). Header-only.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vxtest {

// One counter of the "Udp:" lines of /proc/thread-self/net/snmp, such as
// "RcvbufErrors" (datagrams the kernel dropped for a full socket receive
// buffer); -1 when it cannot be read.
inline long udpCounter(const std::string& wanted) {
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string names, values, line;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp:", 0) != 0) continue;
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
        if (name == wanted) return std::atol(value.c_str());
    }
    return -1;
}

inline long udpRcvbufErrors() { return udpCounter("RcvbufErrors"); }

}  // namespace vxtest
