// The 2D view and the tile layout of the view model.
#include "viewer_model.h"

namespace orvantis {

layout_map viewer_model::calc_layout(const rect&) { return {}; }
layout_map viewer_model::calc_layout_for_register(const rect&) { return {}; }
void viewer_model::render_2d_view(const rect&, ux_window&, int, ImFont*, ImFont*, size_t, mouse_info&, std::string&,
                                  QX_IMAGE_CACHE&, QX_IMAGE_CACHE&)
{
}

}  // namespace orvantis
