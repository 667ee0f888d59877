// The shared modal-dialog controller: the menus' dialogs, the IP page, the
// device panel and the stream footers open their modals through it.
#include "qx_model_dlg.h"

#include <imgui.h>

#include "types.h"

qx_model_dlg model_dlg;

bool qx_model_dlg::create(const char* name, bool* open, int flags) {
    shown = true;
    pending = 0;
    return ImGui::BeginPopupModal(name, open, flags);
}

void qx_model_dlg::create(const char* name) {
    ImGui::OpenPopup(name);
    shown = true;
    pending = 1;
}

bool qx_model_dlg::isPopupBusy() const { return pending == 1 && shown; }

void qx_model_dlg::close() {
    // Outside a begun pop-up (its close button already closed it) this does
    // nothing.
    if (pending == 0 && shown) ImGui::CloseCurrentPopup();
    last_click_close = true;
    shown = false;
}

bool qx_model_dlg::isLastClickCloseButton(orvantis::mouse_info& mouse) {
    if (!last_click_close) return false;
    last_click_close = false;
    if (mouse.mouse_down) mouse.mouse_down = false;
    return true;
}
