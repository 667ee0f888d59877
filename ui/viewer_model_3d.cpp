// The 3D view of the view model: point cloud, camera control and toolbar.
#include "viewer_model.h"

namespace orvantis {

void viewer_model::render_3d_view(const rect&, std::shared_ptr<texture_buffer>, ImFont*, std::vector<QX_VECT_3F>&,
                                  bool)
{
}
void viewer_model::show_3dviewer_header(ImFont*, rect, bool&, std::string&) {}
void viewer_model::update_3d_camera(ux_window&, const rect&, bool) {}
void viewer_model::reset_camera(float3 position) { camera_position = position; }

}  // namespace orvantis
