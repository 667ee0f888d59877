// A stand-in for x-www-browser: while alive, PATH holds only a folder with
// `which` (the system's own, or one that always fails) and, when installed,
// an x-www-browser that records its arguments. Header-only; needs /bin/sh.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace vxtest {

class FakeBrowser {
public:
    enum class Which { system, failing };

    // With `installed` false there is no browser at all; with Which::failing
    // `which` answers "not found" even though a browser is there.
    explicit FakeBrowser(bool installed = true, Which which = Which::system)
        : m_which(systemWhich()), m_path("PATH", m_dir.path().string()) {
        if (which == Which::system) {
            std::filesystem::create_symlink(m_which, m_dir.path() / "which");
        } else {
            script("which", "#!/bin/sh\nexit 1\n");
        }
        // The argument count first, then each argument, one a line.
        if (installed) script("x-www-browser", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + argvFile() + "'\n");
    }

    // The arguments of its run (without the program name), once it has
    // written them all; none before.
    std::optional<std::vector<std::string>> argv() const {
        std::ifstream in(argvFile());
        std::string count;
        if (!std::getline(in, count) || count.empty()) return std::nullopt;
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        if (std::to_string(args.size()) != count) return std::nullopt;
        return args;
    }

private:
    // `which` as found on the PATH the test started with.
    static std::filesystem::path systemWhich() {
        const char* path = std::getenv("PATH");
        std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            const std::filesystem::path file = std::filesystem::path(dirs.substr(start, end - start)) / "which";
            if (end > start && ::access(file.c_str(), X_OK) == 0) return file;
            start = end + 1;
        }
        return "/usr/bin/which";
    }

    void script(const std::string& name, const std::string& text) const {
        m_dir.write(name, text);
        ::chmod(m_dir.file(name).c_str(), 0755);
    }

    std::string argvFile() const { return m_dir.file("browser-argv"); }

    TempDir m_dir{"fake-browser"};
    std::filesystem::path m_which;
    ScopedEnv m_path;
};

}  // namespace vxtest
