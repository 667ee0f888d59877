// Where an installed program lives: the folders of PATH, then the system
// folders a test's PATH may leave out (sbin). Tests of optional tools skip
// when the program is not there. Header-only and free of GoogleTest.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vxtest {

// The full path of the executable `name`, or empty when none is found.
inline std::string findProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        std::string folder;
        while (std::getline(list, folder, ':')) {
            if (!folder.empty()) folders.push_back(folder);
        }
    }
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) folders.push_back(folder);
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace vxtest
