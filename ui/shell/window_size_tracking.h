// The main window's size as the frame loop last saw it, and the flag that
// tells dialogs to re-centre in the pass in which the window was resized.
// UI thread only.
#pragma once

extern float f_win_width;   // -1 before the first pass
extern float f_win_height;  // -1 before the first pass
extern float f_win_xpos;
extern float f_win_ypos;
extern bool m_win_size_flush;

// Step one of every frame-loop pass: a change of more than 1 in width or
// height sets the flag for this pass; otherwise it is cleared.
void track_main_window_size(float x, float y, float width, float height);
void flush_main_window_size();
bool main_window_size_flush_status_clear();
bool main_window_is_need_flush();

// Where a dialog `inner` long starts along an axis `outer` long so that it
// sits centred: 0 when the outer length is not larger.
inline float centred_offset(float outer, float inner) { return outer > inner ? (outer - inner) / 2 : 0.0f; }
