// The viewer's main window as the shell's GUI tests draw in it: HOME in a
// folder of the test program's own (set before the settings store's first
// use, kept for the program's life), fresh settings, Mesa drawing on the
// calling thread, and the window past its splash with nothing to load.
// Header-only; only GUI test programs (which link the UI library) include it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "PinLoadedLibraries.h"
#include "SteppedUiClock.h"
#include "TempDir.h"
#include "config_file.h"
#include "ux_window.h"

namespace vxtest {

// The test program's HOME; the first call names it.
inline const TempDir& programHome(const char* name) {
    static TempDir dir(name);
    static const bool set = ::setenv("HOME", dir.path().c_str(), 1) == 0;
    EXPECT_TRUE(set);
    return dir;
}

// Null (with a test failure) when the first frame boundary closes the window.
inline std::unique_ptr<orvantis::ux_window> openMainWindowPastSplash(SteppedUiClock& clock, const char* homeName) {
    programHome(homeName);
    // Mesa's software rasteriser draws on the calling thread: its worker
    // pool is not built for ThreadSanitizer.
    ::setenv("LP_NUM_THREADS", "0", 1);
    orvantis::config_file::instance().reset();
    auto window = std::make_unique<orvantis::ux_window>("orvantis-viewer", 2, 6, 3, clock);
    pinLoadedLibraries();
    window->on_load = [] { return true; };
    if (!static_cast<bool>(*window)) {
        ADD_FAILURE() << "the window closed before the splash was over";
        return nullptr;
    }
    return window;
}

}  // namespace vxtest
