// Placeholder bodies: the window-size tracking is being written.
#include "window_size_tracking.h"

float f_win_width = -1;
float f_win_height = -1;
float f_win_xpos = 0;
float f_win_ypos = 0;
bool m_win_size_flush = false;

void track_main_window_size(float, float, float, float) {}
void flush_main_window_size() { m_win_size_flush = true; }
// Returns the flag and resets it, so a request is reported once: a second call gives false until
// flush_main_window_size runs again.
bool main_window_size_flush_status_clear()
{
    bool old = m_win_size_flush;
    m_win_size_flush = false;
    return old;
}
bool main_window_is_need_flush() { return m_win_size_flush; }
