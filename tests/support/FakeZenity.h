// A stand-in for zenity: the only program on PATH while alive. It records
// its arguments, one a line, and answers with a line and an exit status the
// test chooses. Header-only; needs /bin/sh.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace vxtest {

class FakeZenity {
public:
    // With `installed` false the PATH folder stays empty: no zenity at all.
    explicit FakeZenity(bool installed = true) : m_path("PATH", m_dir.path().string()) {
        if (installed) answer(0, "");
    }

    // The next runs print `line` and exit with `status`; forgets earlier runs.
    void answer(int status, const std::string& line) {
        const std::string script = m_dir.file("zenity");
        {
            std::ofstream out(script, std::ios::trunc);
            out << "#!/bin/sh\n"
                << ": > '" << argvFile() << "'\n"
                << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << argvFile() << "'; done\n"
                << "printf '%s\\n' '" << line << "'\n"
                << "exit " << status << "\n";
        }
        ::chmod(script.c_str(), 0755);
        std::remove(argvFile().c_str());
    }

    // Whether it ran since the last answer().
    bool ran() const { return std::ifstream(argvFile()).good(); }

    // The arguments of its last run (without the program name).
    std::vector<std::string> argv() const {
        std::vector<std::string> args;
        std::ifstream in(argvFile());
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
    }

private:
    std::string argvFile() const { return m_dir.file("argv"); }

    TempDir m_dir{"fake-zenity"};
    ScopedEnv m_path;
};

}  // namespace vxtest
