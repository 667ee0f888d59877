// The 3D view of the view model: the point cloud over a floor grid and the
// axes, the camera moved by keys, wheel and mouse (arcball) with the cursor
// wrapped around the view during a drag, and the toolbar with the export
// dialog and the help box.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <string>

#include "arcball_camera.h"
#include "imgui_ext.h"
#include "point_cloud_points.h"
#include "qx_model_dlg.h"
#include "theme.h"
#include "ux_window.h"
#include "viewer_model.h"

namespace orvantis {

namespace {

// Fixed projection: a horizontal field of view of 60 degrees, near 0.001,
// far 100 (m[10] and m[14] as single-precision constants).
constexpr float kFocal = 1.7320509f;
// With near n = 0.001 and far f = 100, m[10] = -(f + n) / (f - n) = -100.001 / 99.999, about
// -1.00002, and m[14] = -2fn / (f - n) = -0.2 / 99.999, about -0.00200002. A change of either
// plane changes both constants.
constexpr float kProjectionZ = -1.00002f;
constexpr float kProjectionW = -0.00200002f;

// Floor grid: 1-metre squares in the plane y = 1, x from -3 to 3, z from 0
// to 6, in grey.
constexpr int kGridLines = 7;
// The grid loop uses one index for both directions, so kGridLines - 1, twice this half width and
// kGridDepth must stay equal (all 6 here).
constexpr float kGridHalfWidth = 3.0f;
constexpr float kGridDepth = 6.0f;
constexpr float kGridY = 1.0f;
constexpr float kGridGrey = 0.4f;
constexpr float kAxesSize = 0.4f;
constexpr float kAxesWidth = 1.0f;

// Camera step.
constexpr float3 kHomePosition{0, 0, -1};
// Up is negative y, so y grows downwards in this space and the floor at y = 1 lies below the home
// position at y = 0.
constexpr float3 kCameraUp{0, -1, 0};
// This and the wheel step multiply the unnormalised vector from camera to target, so they are
// fractions of that distance per second, not metres per second.
constexpr float kKeyStepPerSecond = 0.3f;
constexpr float kWheelStepPerSecond = 5.0f;
constexpr float kZoomPerTick = 0.2f;
constexpr float kPanSpeed = -0.1f;
constexpr float kRotationMultiplier = 3.0f;
constexpr float kLargestDrag = 200.0f;  // a larger jump is a cursor warp
constexpr float kWrapMargin = 10.0f;    // the wrap area is this much narrower

// Toolbar, export dialog and help box.
constexpr float kNarrowView = 200.0f;
constexpr float kTallToolbar = 64.0f;
constexpr float kToolbarHeight = 32.0f;
constexpr float kExportButtonFromRight = 165.0f;
constexpr float kIconButtonWidth = 24.0f;
constexpr float kIconButtonHeight = 32.0f;
constexpr float kDialogButtonWidth = 120.0f;
constexpr float kDialogFramePadding = 3.0f;
constexpr float kHelpFromRight = 232.0f;
constexpr float kHelpGap = 5.0f;
constexpr float kHelpWidth = 230.0f;
constexpr float kHelpHeight = 90.0f;
constexpr float kHelpPadding = 5.0f;
constexpr float kHelpRounding = 1.0f;
constexpr float kHelpSecondColumn = 60.0f;
// NoBringToFrontOnFocus keeps a click on the toolbar or the help box from raising it over other
// windows.
constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse |
                                           ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_NoBringToFrontOnFocus;  // 0x2037
constexpr const char* kToolbarWindow = "header of 3dviewer";
constexpr const char* kHelpWindow = "3D Info box";
constexpr const char* kExportDialog = "3D File Format";
// The embedded NUL separates the description from the pattern. The written one at the end plus the
// literal's own terminator give two in a row, so copying this as an ordinary C string would lose
// everything after the description.
constexpr char kPlyFilter[] = "Polygon File Format (PLY)\0*.ply\0";
constexpr char kXyzFilter[] = "XYZ File Format (XYZ)\0*.xyz\0";
constexpr const char* kPlyExtension = ".ply";
constexpr const char* kXyzExtension = ".xyz";

float3 operator+(const float3& a, const float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float3 operator-(const float3& a, const float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float3 operator*(float s, const float3& a) { return {s * a.x, s * a.y, s * a.z}; }
float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Half-open test: the left and top edges count as inside, the right and bottom ones do not. The
// width is a separate argument because the cursor wrap tests a narrower area than the view, while
// the height is always r.h.
bool inside(const rect& r, float x, float y, float width) {
    return x >= r.x && x < r.x + width && y >= r.y && y < r.y + r.h;
}

// Both camera points move by `delta`.
void move_camera(float3& position, float3& target, const float3& delta) {
    // Adding the same delta to both points keeps the viewing direction and the distance to the
    // target unchanged.
    position = position + delta;
    target = target + delta;
}

// The menu pop-up state of the export dialog: while set the dialog shows,
// `cache` holds the frame it exports.
struct export_dialog_state {
    // Set together with `cache` by the floppy button and cleared together with it when the dialog
    // ends.
    bool enable_3d_file_save = false;
    QX_IMAGE_CACHE cache;
};
export_dialog_state& export_dialog() {
    // A function-local static, so the dialog survives from frame to frame and is shared by all
    // view models in the process.
    static export_dialog_state state;
    return state;
}

}  // namespace

// Draws with the camera as update_3d_camera last left it and needs a current GL context. Matrix
// pushes and pops must balance across the function, since later drawing relies on the restored
// stacks.
void viewer_model::render_3d_view(const rect& viewport, std::shared_ptr<texture_buffer> texture, ImFont*,
                                  std::vector<QX_VECT_3F>& points, bool skip_points) {
    // The frame's points in metres and the texture corner of every grid
    // point, kept from frame to frame.
    static std::vector<QX_VECT_3F> metres;
    static std::vector<float> f_coord2d;

    // Leaves before any GL state is touched, so nothing needs undoing. The R key at the end is
    // then not polled either.
    if (points.empty()) return;

    const float2 tile = orvantis_image_streams[kDepthSlot].stream_size();
    const int width = static_cast<int>(tile.x);
    const int height = static_cast<int>(tile.y);
    // A null texture keeps the previous one, so the cloud goes on being drawn with it. The
    // toolbar's export also reads its frame from this member.
    if (texture) point_cloud_texture = texture;

    // The viewport counts rows from the top, GL from the bottom.
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    if (GLFWwindow* context = glfwGetCurrentContext())
        glfwGetFramebufferSize(context, &framebuffer_width, &framebuffer_height);
    // For a framebuffer 1080 high and a view at y = 40 with height 900, the lower edge is 1080 -
    // 940 = 140 rows from the bottom. Without a known framebuffer height, y is used unflipped.
    const float gl_y = framebuffer_height > 0 ? framebuffer_height - (viewport.y + viewport.h) : viewport.y;
    glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(gl_y), static_cast<GLsizei>(viewport.w),
               static_cast<GLsizei>(viewport.h));
    glClearColor(0, 0, 0, 1);
    // glClear is not bounded by the viewport: unless a scissor rectangle is active it wipes the
    // whole framebuffer, so anything that should stay visible has to be drawn after this.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const float aspect = viewport.h != 0 ? viewport.w / viewport.h : 0.0f;
    float projection[kViewMatrixSize] = {};
    projection[0] = kFocal;
    // The horizontal scale is fixed and the vertical one follows the aspect, which keeps
    // proportions: 1280 by 720 gives 1.732 * 1.778, about 3.08. A view of zero height gives 0
    // instead of a division by zero.
    projection[5] = kFocal * aspect;
    projection[10] = kProjectionZ;
    // In GL's column-major order this element puts -z into w, which produces the perspective
    // division.
    projection[11] = -1;
    projection[14] = kProjectionW;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(projection);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // view_matrix holds nothing usable until update_3d_camera has run the arcball once and set
    // this flag.
    if (view_matrix_set) {
        glLoadMatrixf(view_matrix.data());
    } else {
        // Before the first camera update: the look of the camera as it is.
        float view[kViewMatrixSize] = {};
        arcball_camera_look_to(camera_position, camera_target - camera_position, camera_up, view, 0);
        glLoadMatrixf(view);
    }
    // Texturing is off so that the grid lines take their plain colour; the depth test lets nearer
    // points and lines hide farther ones whatever the drawing order.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);

    glLineWidth(1);
    glBegin(GL_LINES);
    glColor4f(kGridGrey, kGridGrey, kGridGrey, 1);
    // Each pass draws one line along z and one along x: i = 0 gives x = -3 and z = 0, i = 6 gives
    // x = 3 and z = 6.
    for (int i = 0; i < kGridLines; ++i) {
        const float at = static_cast<float>(i);
        glVertex3f(at - kGridHalfWidth, kGridY, 0);
        glVertex3f(at - kGridHalfWidth, kGridY, kGridDepth);
        glVertex3f(-kGridHalfWidth, kGridY, at);
        glVertex3f(kGridHalfWidth, kGridY, at);
    }
    glEnd();

    glPushMatrix();
    texture_buffer::draw_axes(kAxesSize, kAxesWidth);
    glPopMatrix();

    // Back to white after the grey grid and the axes: under GL's default texture mode the current
    // colour multiplies the texture and would tint the points.
    glColor4f(1, 1, 1, 1);
    glPushMatrix();
    if (point_cloud_texture) {
        glPointSize(1);
        glEnable(GL_TEXTURE_2D);
        glPushMatrix();
        glBindTexture(GL_TEXTURE_2D, point_cloud_texture->get_gl_handle());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, texture_wrap_mode);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, texture_wrap_mode);
        // Texture coordinates are generated per grid cell, so the point count must equal width *
        // height, for example 307200 for 640 by 480. With a mismatch, such as around a resolution
        // change, the arrays would differ in length and the draw could read past the end of one.
        const bool whole_grid =
            width > 0 && height > 0 && points.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
        // When this fails only the points are left out; the grid and axes above are already drawn.
        if (!skip_points && handoff.depth_streaming && whole_grid) {
            fill_corner_texture_coordinates(width, height, f_coord2d);
            points_to_metres(points, metres);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // Both pointers refer to client memory, so no buffer object may be bound to
            // GL_ARRAY_BUFFER here, and neither vector may be resized before glDrawArrays returns.
            glVertexPointer(3, GL_FLOAT, 0, metres.data());
            glTexCoordPointer(2, GL_FLOAT, 0, f_coord2d.data());
            glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(metres.size()));
            // An array left enabled would make later draw calls read through these pointers.
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisableClientState(GL_VERTEX_ARRAY);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glPopMatrix();
        glDisable(GL_TEXTURE_2D);
    }
    // Two modelview levels are open here: the one around the points and the one pushed before the
    // view matrix was loaded.
    glPopMatrix();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // Popping the projection left GL_PROJECTION selected; later matrix calls expect modelview.
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_DEPTH_TEST);

    // Only the camera points change here. The loaded view_matrix stays as it is until
    // update_3d_camera next runs the arcball.
    if (ImGui::IsKeyPressed(GLFW_KEY_R, true)) reset_camera(kHomePosition);
}

// Draws two overlay windows, the toolbar with its export dialog and the help box below it. Each
// has its own set of pushed styles, which must be popped in matching numbers; the font spans both.
void viewer_model::show_3dviewer_header(ImFont* font, rect viewport, bool&, std::string&) {
    export_dialog_state& dialog = export_dialog();
    const float hh = viewport.w < kNarrowView ? kTallToolbar : kToolbarHeight;

    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, header_window_bg);
    ImGui::PushStyleColor(ImGuiCol_Button, header_window_bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, header_window_bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, header_window_bg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));

    ImGui::SetNextWindowPos(ImVec2(viewport.x, viewport.y));
    ImGui::SetNextWindowSize(ImVec2(viewport.w, hh));
    ImGui::Begin(kToolbarWindow, nullptr, kOverlayFlags);

    ImGui::SetCursorPos(ImVec2(viewport.w - kExportButtonFromRight, 0));
    if (ImGui::Button(textual_icons::floppy, ImVec2(kIconButtonWidth, kIconButtonHeight))) {
        // The frame is copied into the dialog state at the click, so the export writes that moment
        // even while the stream runs on. Without a frame the click does nothing.
        if (point_cloud_texture && point_cloud_texture->has_last_frame()) {
            dialog.cache = point_cloud_texture->get_last_frame();
            dialog.enable_3d_file_save = true;
        }
    }
    // Has to be asked right after the button, because ImGui answers for the last submitted item
    // and the dialog below submits more. The tooltip itself waits until the dialog is done.
    const bool export_hovered = ImGui::IsItemHovered();

    if (dialog.enable_3d_file_save) {
        // `open` turns false when the user closes the dialog by its title bar, `done` turns true
        // on OK or Cancel; either one ends it below.
        bool open = true;
        bool done = false;
        ImGui::OpenPopup(kExportDialog);
        if (model_dlg.create(kExportDialog, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kDialogFramePadding, kDialogFramePadding));
            // Ticking one format clears the other, so at most one stays ticked after a click.
            // Unticking the active one leaves neither, and OK then closes the dialog without
            // writing a file.
            if (ImGui::Checkbox("XYZ File Format (.xyz)", &export_xyz)) export_ply = false;
            if (ImGui::Checkbox("PLY File Format (.ply)", &export_ply)) export_xyz = false;
            if (ImGui::Button("OK", ImVec2(kDialogButtonWidth, 0))) {
                const float2 tile = orvantis_image_streams[kDepthSlot].stream_size();
                const int width = static_cast<int>(tile.x);
                const int height = static_cast<int>(tile.y);
                if (export_ply) {
                    const char* chosen = save_dialog(save_file, kPlyFilter, nullptr, nullptr);
                    // A null result means no file was chosen; the export is skipped, but OK still
                    // ends the dialog.
                    if (chosen != nullptr && point_cloud_texture) {
                        export_to_ply(exports, export_file_path(chosen, kPlyExtension), notifications, dialog.cache,
                                      true, width, height);
                    }
                }
                if (export_xyz) {
                    const char* chosen = save_dialog(save_file, kXyzFilter, nullptr, nullptr);
                    if (chosen != nullptr && point_cloud_texture) {
                        export_to_xyz(exports, export_file_path(chosen, kXyzExtension), notifications, dialog.cache,
                                      true, width, height);
                    }
                }
                done = true;
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel", ImVec2(kDialogButtonWidth, 0))) done = true;
            ImGui::PopStyleVar();
            if (done) model_dlg.close();
            ImGui::EndPopup();
        }
        // Runs outside the popup's block so that it covers each way of ending. Clearing the flag
        // stops OpenPopup from reopening the dialog next frame, and assigning an empty cache drops
        // the held frame.
        if (done || !open) {
            if (!done) model_dlg.close();
            dialog.enable_3d_file_save = false;
            dialog.cache = QX_IMAGE_CACHE();
        }
    }

    if (export_hovered) gui::tooltip("Export 3D model");
    ImGui::SameLine();
    if (ImGui::Button(textual_icons::refresh, ImVec2(kIconButtonWidth, kIconButtonHeight))) reset_camera(kHomePosition);
    if (ImGui::IsItemHovered()) gui::tooltip("Reset View");
    ImGui::End();
    // Matches the six colours pushed at the top; the single style variable is popped next to it.
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar();

    ImGui::PushStyleColor(ImGuiCol_Text, light_grey);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, white);
    ImGui::PushStyleColor(ImGuiCol_Button, header_window_bg);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, dark_sensor_bg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kHelpPadding, kHelpPadding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kHelpRounding);
    // The box is 230 wide and starts 232 from the right edge, so a margin of 2 remains; in a view
    // 1000 wide at x = 0 it spans 768 to 998. Vertically it follows the toolbar's height,
    // including the taller one of narrow views.
    ImGui::SetNextWindowPos(ImVec2(viewport.x + viewport.w - kHelpFromRight, viewport.y + hh + kHelpGap));
    ImGui::SetNextWindowSize(ImVec2(kHelpWidth, kHelpHeight));
    ImGui::Begin(kHelpWindow, nullptr, kOverlayFlags);
    ImGui::Columns(2, nullptr, false);
    ImGui::SetColumnOffset(1, kHelpSecondColumn);
    static constexpr const char* kHelpRows[][2] = {{"Rotate:", "Left Mouse Button"},
                                                   {"Pan:", "Middle Mouse Button"},
                                                   {"Zoom:", "Mouse Wheel"},
                                                   {"Pause:", "Keyboard space key"}};
    // Two NextColumn calls per row: the first moves to the text on the right, the second wraps to
    // the left of the next row.
    for (const auto& row : kHelpRows) {
        ImGui::TextUnformatted(row[0]);
        ImGui::NextColumn();
        ImGui::TextUnformatted(row[1]);
        ImGui::NextColumn();
    }
    ImGui::Columns(1);
    ImGui::End();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
}

// Moves the camera in a fixed order: keys, wheel, then the arcball drag, and last the cursor wrap
// that prepares the next call. It should run once per frame, as it measures its own time step and
// ends by storing the previous cursor.
void viewer_model::update_3d_camera(ux_window& window, const rect& viewport, bool force) {
    const ui_clock::steady::time_point now = clock.now();
    float dt = 0;
    // The first call has no earlier time, so dt stays 0 and neither keys nor wheel move the
    // camera.
    if (camera_step_time) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *camera_step_time).count();
        // Nanoseconds to milliseconds to seconds: 16,000,000 ns becomes 16, then 0.016.
        dt = static_cast<float>(ns) / 1e6f / 1000.0f;
    }
    camera_step_time = now;

    camera_up = kCameraUp;
    const float3 fwd = camera_target - camera_position;
    // The operand order sets the sign: looking along (0, 0, 1) with up (0, -1, 0) gives (1, 0, 0),
    // so D moves towards positive x. Both vectors are taken before the moves, and since a move
    // shifts both points alike they stay valid for all of them.
    const float3 side = cross(fwd, camera_up);
    const float k = kKeyStepPerSecond * dt;
    if (ImGui::IsKeyPressed(GLFW_KEY_W, true)) move_camera(camera_position, camera_target, k * fwd);
    if (ImGui::IsKeyPressed(GLFW_KEY_S, true)) move_camera(camera_position, camera_target, -k * fwd);
    if (ImGui::IsKeyPressed(GLFW_KEY_D, true)) move_camera(camera_position, camera_target, k * side);
    if (ImGui::IsKeyPressed(GLFW_KEY_A, true)) move_camera(camera_position, camera_target, -k * side);

    mouse_info& mouse = window.mouse;
    if (mouse.mouse_wheel != 0) {
        // One wheel unit at dt = 0.016 moves the camera by 5 * 0.016 = 0.08 of its distance to the
        // target; the target moves along, so that distance does not shrink.
        move_camera(camera_position, camera_target, (kWheelStepPerSecond * dt * mouse.mouse_wheel) * fwd);
    }

    const float cx = mouse.cursor.x, cy = mouse.cursor.y;
    const float px = mouse.prev_cursor.x, py = mouse.prev_cursor.y;
    const bool rotate_held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool pan_held = ImGui::IsMouseDown(ImGuiMouseButton_Middle) || ImGui::IsMouseDown(ImGuiMouseButton_Right);
    const bool any_button = rotate_held || pan_held;
    float2 offset = cursor_wrap_offset;

    if (inside(viewport, cx, cy, viewport.w) || force) {
        // The offset cancels out of both differences, so this tests the cursor's own jump. A wrap
        // across a view 1000 wide moves it by about 990, well over 200, and that step is skipped
        // instead of spinning the camera.
        if (std::fabs((cx + offset.x) - (px + offset.x)) < kLargestDrag &&
            std::fabs((cy + offset.y) - (py + offset.y)) < kLargestDrag) {
            arcball_camera_update(camera_position, camera_target, camera_up, view_matrix.data(), dt, kZoomPerTick,
                                  kPanSpeed, kRotationMultiplier, static_cast<int>(viewport.w),
                                  static_cast<int>(viewport.h), static_cast<int>(px + offset.x),
                                  static_cast<int>(cx + offset.x), static_cast<int>(py + offset.y),
                                  static_cast<int>(cy + offset.y), pan_held, rotate_held, 0, 0);
            view_matrix_set = true;
        }
        // Wrapping is armed only by a button held inside the view (or under `force`), so a drag
        // that starts elsewhere does not capture the cursor. It stays armed after the cursor
        // leaves.
        if (any_button) cursor_wrap_active = true;
    }

    const float wrap_width = viewport.w - kWrapMargin;
    // Inside the wrap area, or with no armed drag, the offset is dropped. The narrower width means
    // wrapping starts 10 units before the right edge of the view.
    if (!cursor_wrap_active || inside(viewport, cx, cy, wrap_width)) {
        cursor_wrap_offset = {0, 0};
    } else if (any_button) {
        // With a wrap width of 990, sx = -5 becomes 985 with offset -990, and sx = 1003 becomes 13
        // with offset +990. Position plus offset therefore still equals the unwrapped position.
        float sx = cx - viewport.x;
        if (sx < 0) {
            offset.x -= wrap_width;
            sx += wrap_width;
        }
        if (sx > wrap_width) {
            offset.x += wrap_width;
            sx -= wrap_width;
        }
        float sy = cy - viewport.y;
        if (sy < 0) {
            offset.y -= viewport.h;
            sy += viewport.h;
        }
        if (sy > viewport.h) {
            offset.y += viewport.h;
            sy -= viewport.h;
        }
        cursor_wrap_offset = offset;
        // The cursor callback divides window positions by the UI scale.
        const double scale = window.get_scale_factor();
        if (window.get_window() != nullptr) {
            glfwSetCursorPos(window.get_window(), (viewport.x + sx) * scale, (viewport.y + sy) * scale);
        }
    } else {
        // The buttons were released outside the area, which ends the drag; the next one has to be
        // armed inside the view again.
        cursor_wrap_active = false;
        cursor_wrap_offset = {0, 0};
    }

    // Comes last because the arcball step above needs the old value; the cursor set by a wrap
    // shows up as a jump on a later call.
    mouse.prev_cursor = mouse.cursor;
}

void viewer_model::reset_camera(float3 position) {
    // The qualified name selects the free function; unqualified, the member would be found and
    // would call itself. view_matrix is not rebuilt here, so the new pose reaches the screen
    // through the next arcball update.
    const camera_pose pose = orvantis::reset_camera(position);
    camera_position = pose.position;
    camera_target = pose.target;
    camera_up = pose.up;
}

}  // namespace orvantis
