// The viewer program (being written: for now the window and an empty loop).
#include "viewer_main.h"

#include <cstdio>
#include <exception>

#include "ux_window.h"

namespace {

constexpr const char* kProgramName = "orvantis-viewer";
constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 6;
constexpr int kVersionPatch = 3;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

}  // namespace

int orvantis_viewer_main(int, char**)
{
    try {
        orvantis::ux_window window(kProgramName, kVersionMajor, kVersionMinor, kVersionPatch);
        window.on_load = [] { return true; };
        while (window) {
            window.begin_viewport();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailure;
    }
    return kExitOk;
}
