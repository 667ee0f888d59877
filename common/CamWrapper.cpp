// Placeholder bodies; replaced by the real implementation.
#include "CamWrapper.h"

int64_t wall_clock_ms() {
    return 0;
}
// Gives -1 whatever the window and time, and leaves the window as it was.
float fps_step(FpsWindow&, int64_t) {
    return -1.0f;
}
CamWrapper::CamWrapper() {}
CamWrapper::~CamWrapper() {}
// Returns 0 without keeping the handle, the callback or the pointer, so QXUnregisterCallback has
// nothing to undo.
int CamWrapper::QXRegisterCallback(QX_DEV_HANDLE, FrameCallback, void*) {
    return 0;
}
void CamWrapper::QXUnregisterCallback() {}
void CamWrapper::updateTechModel(const std::string&) {}
void CamWrapper::set_trigger_mode(int32_t) {}
void CamWrapper::set_timeout(int32_t) {}
void CamWrapper::set_depth_scale(float) {}
void CamWrapper::do_rgb_stream_undistort(bool) {}
void CamWrapper::do_ir_stream_undistort(bool) {}
void CamWrapper::enable_RGBD_Registration(bool) {}
void CamWrapper::enable_Color3D(bool) {}
bool CamWrapper::steam_is_need_new_calib() const {
    return false;
}
bool CamWrapper::one_soft_trigger_signal() {
    return false;
}
bool CamWrapper::frame_fetch_enable() {
    return false;
}
// Returns false without reading the frame data, so a null pointer is accepted too.
bool CamWrapper::check_create_new_calib_data(QX_FRAME_DATA*) {
    return false;
}
bool CamWrapper::is_trigger_mode() const {
    return false;
}
// Returns false at once and writes nothing to the frame, which keeps its earlier contents.
bool CamWrapper::try_fetch_frame(QX_FRAME_DATA&, int) {
    return false;
}
void* CamWrapper::callbackWorkerThread(void*) {
    return nullptr;
}
void* CamWrapper::preCallBackProcessThread(void*) {
    return nullptr;
}
