// The modal-dialog controller shared by the menus' dialogs, the IP page, the
// device panel and the stream footers: at most one modal at a time, and the
// click that closed a dialog kept from the view beneath it.
#pragma once

namespace orvantis {
struct mouse_info;
}

class qx_model_dlg {
public:
    // Begins the modal pop-up `name`; whether it is open this frame.
    bool create(const char* name, bool* open, int flags);
    // Asks for the pop-up `name` to open.
    void create(const char* name);
    bool isPopupBusy() const;
    void close();
    // Once after a close: clears the left button of `mouse` and says true.
    bool isLastClickCloseButton(orvantis::mouse_info& mouse);

    int pending = 0;
    bool shown = false;
    bool last_click_close = false;
};

extern qx_model_dlg model_dlg;
