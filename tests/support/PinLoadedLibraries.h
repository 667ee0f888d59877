// Keeps every shared library the process has loaded so far mapped until it
// exits. The GL driver is loaded with the first context and unloaded when
// GLFW ends; LeakSanitizer then cannot name the module of what the driver
// keeps, and the GUI leak suppressions (tests/support/gui-lsan.supp) cannot
// match it. Call after the first GL context exists. Header-only.
#pragma once

#include <dlfcn.h>

#include <fstream>
#include <set>
#include <string>

namespace vxtest {

inline void pinLoadedLibraries() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> seen;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") == std::string::npos || !seen.insert(path).second) continue;
        // Already loaded: this only marks it never to be unloaded.
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(handle);
    }
}

}  // namespace vxtest
