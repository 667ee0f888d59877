// Small value types shared by the window, the views and the GL wrappers.
#pragma once

#include "geometry.h"
#include "rect.h"

namespace orvantis {

// The pointer as the main window hands it to the views.
struct mouse_info {
    float2 cursor;            // UI units
    bool mouse_down = false;  // left button pressed or repeating
    int mouse_wheel = 0;      // whole vertical wheel steps of this frame
    float2 prev_cursor;       // cleared at construction only
};

}  // namespace orvantis
