// Placeholder bodies: the dialog controller is being written.
#include "qx_model_dlg.h"

qx_model_dlg model_dlg;

bool qx_model_dlg::create(const char*, bool*, int) { return false; }
void qx_model_dlg::create(const char*) {}
bool qx_model_dlg::isPopupBusy() const { return pending == 1 && shown; }
void qx_model_dlg::close() {}
bool qx_model_dlg::isLastClickCloseButton(orvantis::mouse_info&) { return false; }
