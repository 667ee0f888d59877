// The main window's size as the frame loop last saw it.
#include "window_size_tracking.h"

#include <cmath>

namespace {
// A size change larger than this (in UI units) counts as a resize.
constexpr float kResizeThreshold = 1.0f;
}  // namespace

float f_win_width = -1;
float f_win_height = -1;
float f_win_xpos = 0;
float f_win_ypos = 0;
bool m_win_size_flush = false;

void track_main_window_size(float x, float y, float width, float height) {
    f_win_xpos = x;
    f_win_ypos = y;
    if (f_win_width < 0) f_win_width = width;
    if (f_win_height < 0) f_win_height = height;
    if (std::fabs(width - f_win_width) > kResizeThreshold || std::fabs(height - f_win_height) > kResizeThreshold) {
        f_win_width = width;
        f_win_height = height;
        m_win_size_flush = true;
    } else {
        m_win_size_flush = false;
    }
}

void flush_main_window_size() { m_win_size_flush = true; }

bool main_window_size_flush_status_clear() {
    const bool old = m_win_size_flush;
    m_win_size_flush = false;
    return old;
}

bool main_window_is_need_flush() { return m_win_size_flush; }
