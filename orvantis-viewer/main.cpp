// The viewer's entry point: opens the main window, lets its start-up load
// finish at once, and runs an empty frame loop until the window is closed.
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

int main()
{
    try {
        orvantis::ux_window window(kProgramName, kVersionMajor, kVersionMinor, kVersionPatch);
        // Nothing to load yet: the splash shows for its minimum time only.
        window.on_load = [] { return true; };
        while (window) {
            window.begin_viewport();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailure;
    } catch (...) {
        std::fprintf(stderr, "unknown exception\n");
        return kExitFailure;
    }
    return kExitOk;
}
