// A small network lab for GigE Vision tests: moves the calling thread into a
// network namespace of its own (threads it starts afterwards share it) and
// builds a veth pair there. vA carries the host side, 10.77.0.1/24, and is
// the adapter the SDK searches from; device addresses go on vB as /32, so
// broadcasts from vA arrive on vB. vB accepts datagrams whose source is a
// local address (accept_local) and reverse-path filtering is off; without
// that the host's own broadcast is dropped on arrival. Not permitted (no
// namespaces or no `ip`): ok() is false and why() tells the reason.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace vxtest {

class VethLab {
public:
    static constexpr const char* kHostSide = "vA";
    static constexpr const char* kDeviceSide = "vB";
    static constexpr const char* kHostAddress = "10.77.0.1";
    static constexpr const char* kHostCidr = "10.77.0.1/24";

    VethLab() {
        if (unshare(CLONE_NEWNET) != 0) {
            m_why = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        if (if_nametoindex("eth0") != 0) {
            m_why = "not in a private namespace";
            return;
        }
        const std::string a = kHostSide;
        const std::string b = kDeviceSide;
        if (!ip({"link", "set", "lo", "up"}) || !ip({"link", "add", a, "type", "veth", "peer", "name", b}) ||
            !ip({"addr", "add", kHostCidr, "brd", "+", "dev", a}) || !ip({"link", "set", a, "up"}) ||
            !ip({"link", "set", b, "up"})) {
            m_why = "ip cannot build the veth pair here";
            return;
        }
        if (!sysctl("net/ipv4/conf/" + b + "/accept_local", "1") || !sysctl("net/ipv4/conf/all/rp_filter", "0") ||
            !sysctl("net/ipv4/conf/" + b + "/rp_filter", "0") || !sysctl("net/ipv4/conf/" + a + "/rp_filter", "0")) {
            m_why = "cannot set the veth pair's filters";
            return;
        }
        m_ok = true;
    }

    bool ok() const { return m_ok; }
    const std::string& why() const { return m_why; }

    // A device address ("10.77.0.10") on the device side.
    bool addDeviceAddress(const std::string& address) {
        return ip({"addr", "add", address + "/32", "dev", kDeviceSide});
    }

    // A default route on the host side through `gateway` (an address of the
    // lab's network that nothing answers).
    bool addDefaultRoute(const std::string& gateway) {
        return ip({"route", "add", "default", "via", gateway, "dev", kHostSide});
    }

private:
    static bool ip(const std::vector<std::string>& args) {
        static const char* const kPaths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
        for (const char* path : kPaths) {
            if (access(path, X_OK) != 0) continue;
            std::vector<std::string> command{path};
            command.insert(command.end(), args.begin(), args.end());
            constexpr int kIpTimeoutMs = 30000;
            std::string output;
            return runProgram(command, kIpTimeoutMs, output, ChildProcess::Stderr::Inherit) == 0;
        }
        return false;
    }

    // /proc/sys/net shows the namespace of the thread that opens it.
    static bool sysctl(const std::string& key, const std::string& value) {
        std::ofstream out("/proc/sys/" + key);
        out << value;
        out.flush();
        return static_cast<bool>(out);
    }

    bool m_ok = false;
    std::string m_why;
};

}  // namespace vxtest
