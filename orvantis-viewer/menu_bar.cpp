// The main menu bar: Settings (parameter auto-loading), Tools (parameters,
// IP setting) and Help (user manual, About). The items only open dialogs or
// log; the dialogs are drawn by draw_dialogs.
#include "menu_bar.h"

#include <imgui.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_model.h"
#include "imgui_ext.h"
#include "liborvantis.h"
#include "qx_device.h"
#include "shell_style.h"
#include "theme.h"
#include "ux_window.h"

// Draws the main menu bar and turns a click into an open dialog, a log line or a started browser.
// Drawing and choices work on a menu_context, so they need no main window of their own. Which
// dialog is open is kept in four global flags that open_menu_dialog sets together, and the dialog
// code reads them through the header. Browsers that were started are remembered by process id, and
// each draw first collects those that have ended.
extern char** environ;

bool b_open_license_dlg = false;
bool b_open_paramters_dlg = false;
bool b_ip_setting = false;
bool b_ip_manual_setting = false;
int m_ip_manual_setting_mode = 0;
// Refilled by choose_ip_setting on each attempt that gets past its device check, before the camera
// list opens.
std::vector<QX_INTERFACE_INFO> ifaces;
std::vector<QX_DEVICE_BASE_INFO> idevice_list;

namespace {

constexpr const char* kBrowser = "x-www-browser";

constexpr const char* kSettingsMenu = "    Settings    ";
constexpr const char* kToolsMenu = "    Tools    ";
constexpr const char* kHelpMenu = "      Help      ";
constexpr const char* kAutoLoadItem = " Auto-Load ";
constexpr const char* kParametersItem = " Parameters ";
constexpr const char* kIpSettingItem = " IP setting ";
constexpr const char* kUserManualItem = "User Manual";
constexpr const char* kAboutItem = "About";

const ImVec2 kBarFramePadding(10, 10);
const ImVec2 kBarItemSpacing(10, 10);
const ImVec2 kMenuWindowPadding(5, 5);
const ImVec4 kMenuText = orvantis::from_rgba(30, 30, 30, 255);

// Browsers started by "User Manual" and not reaped yet. UI thread.
std::mutex browsers_mutex;
// Guarded by browsers_mutex: open_user_manual adds ids and reap_user_manual_browsers removes them.
std::vector<pid_t> browsers;

// Whether PATH names an executable file `name`, looked up as `which` does
// (an empty PATH entry is the working folder).
bool found_on_path(const std::string& name) {
    // An unset PATH finds nothing, while entries are tried from left to right: "/usr/bin::/bin"
    // looks in /usr/bin, then the working folder, then /bin.
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    const std::string dirs = path;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = dirs.find(':', start);
        const std::string_view dir =
            std::string_view(dirs).substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path file = std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / name;
        struct stat st {};
        // The regular-file test is needed because a folder with search permission also passes
        // X_OK. stat follows symbolic links, so a link to a browser counts.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
        // The last entry has no colon after it, so the end is checked only once that entry has
        // been tried.
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The items of one open menu in the menus' text colour.
template <class Items>
void menu_items(Items items) {
    // Pushed inside the open menu, so the menu's title in the bar keeps its own colour.
    ImGui::PushStyleColor(ImGuiCol_Text, kMenuText);
    items();
    ImGui::PopStyleColor();
}

}  // namespace

menu_context menu_context_of(viewer_app& app) {
    // The values must follow the member order of menu_context. The four fonts share one type, so
    // swapping two would still compile. The object members are references and must not outlive the
    // app.
    return menu_context{app.window.font_18,
                        app.window.font_21,
                        app.window.font_28,
                        app.window.serif_font_20,
                        static_cast<float>(app.window.width),
                        static_cast<float>(app.window.height),
                        app.devices,
                        app.detector,
                        app.device_models,
                        app.viewer,
                        app.ip_setting};
}

void draw_menu_bar(viewer_app& app) { draw_menu_bar(menu_context_of(app)); }

void open_menu_dialog(menu_dialog dialog) {
    // Each flag is assigned, not just the chosen one, which is what closes the other dialogs.
    b_open_license_dlg = dialog == menu_dialog::about;
    b_open_paramters_dlg = dialog == menu_dialog::parameters;
    b_ip_setting = dialog == menu_dialog::ip_list;
    b_ip_manual_setting = dialog == menu_dialog::ip_page;
}

void choose_auto_load(orvantis::notifications_model& notifications) {
    // Flipped before logging, so the message names the new state.
    b_load_parameters = !b_load_parameters;
    notifications.add_log(b_load_parameters ? "The parameters auto-loading is turned on."
                                            : "The parameters auto-loading is turned off.");
}

void choose_ip_setting(const menu_context& ctx) {
    // Both refusals return before open_menu_dialog, so a dialog that is already open stays as it
    // was.
    if (!ctx.devices.empty()) {
        ctx.viewer.notifications.add_log("Please close all devices first.");
        return;
    }
    ifaces = ctx.detector.orvantis_get_net_interface_info();
    if (ifaces.empty()) {
        ctx.viewer.notifications.add_log("Please wait a few seconds.");
        return;
    }
    open_menu_dialog(menu_dialog::ip_list);
}

void open_user_manual(orvantis::notifications_model& notifications) {
    if (!found_on_path(kBrowser)) {
        notifications.add_log("x-www-browser not found.\n");
        return;
    }
    // Writable copies, because argv takes char pointers that are not const. They need to live only
    // until the spawn call returns.
    std::string program = kBrowser;
    std::string address = kUserManualAddress;
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t pid = 0;
    // Returns without waiting for the browser, so the frame loop goes on. A failure comes back as
    // the error number itself, not through errno.
    const int rc = ::posix_spawnp(&pid, kBrowser, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        LOG_WARNING("Starting " << kBrowser << " failed: " << rc);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(browsers_mutex);
        // Without this record the ended browser would stay behind as a zombie process.
        browsers.push_back(pid);
    }
    notifications.add_log(std::string("Visiting the website: ") + kUserManualAddress);
}

int reap_user_manual_browsers() {
    std::lock_guard<std::mutex> lock(browsers_mutex);
    for (auto it = browsers.begin(); it != browsers.end();) {
        int status = 0;
        // WNOHANG gives 0 for a browser still running, which stays in the list. Waiting for one id
        // at a time leaves the program's other children alone.
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for; keeping the id would retry it
        // every frame. With three ids and one ended, two remain and 2 is returned.
        if (r == *it || (r < 0 && errno == ECHILD)) {
            it = browsers.erase(it);
        } else {
            ++it;
        }
    }
    return static_cast<int>(browsers.size());
}

void draw_menu_bar(const menu_context& ctx) {
    reap_user_manual_browsers();

    // Written straight into the style and not restored, unlike the pushed values below.
    ImGui::GetStyle().Colors[ImGuiCol_MenuBarBg] = orvantis::header_window_bg;
    // Both are pushed before the bar begins, because the frame padding helps set the bar's height.
    // They are popped outside the if, so the stack balances even when the bar is not drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kBarFramePadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kBarItemSpacing);
    if (ImGui::BeginMainMenuBar()) {
        ImGui::PushFont(ctx.font_21);
        push_light_popup_colors();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kMenuWindowPadding);

        if (ImGui::BeginMenu(kSettingsMenu)) {
            menu_items([&] {
                // The flag is passed by value and only draws the check mark; choose_auto_load does
                // the flip.
                if (ImGui::MenuItem(kAutoLoadItem, nullptr, b_load_parameters)) {
                    choose_auto_load(ctx.viewer.notifications);
                }
                // Refers to the item drawn last, so it must directly follow the MenuItem call.
                if (ImGui::IsItemHovered()) {
                    orvantis::gui::tooltip("%s", "Enable/Disable the automatic loading of parameters from storage.");
                }
            });
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu(kToolsMenu)) {
            menu_items([&] {
                if (ImGui::MenuItem(kParametersItem)) open_menu_dialog(menu_dialog::parameters);
                if (ImGui::MenuItem(kIpSettingItem)) choose_ip_setting(ctx);
            });
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu(kHelpMenu)) {
            menu_items([&] {
                if (ImGui::MenuItem(kUserManualItem)) open_user_manual(ctx.viewer.notifications);
                if (ImGui::MenuItem(kAboutItem)) open_menu_dialog(menu_dialog::about);
            });
            ImGui::EndMenu();
        }

        // Undoes the pushes made inside the bar: one style variable, the three pop-up colours and
        // the font. This has to match on each change, or the style leaks into later windows.
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(kLightPopupColors);
        ImGui::PopFont();
        ImGui::EndMainMenuBar();
    }
    ImGui::PopStyleVar(2);
}
