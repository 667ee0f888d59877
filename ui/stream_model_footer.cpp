// The measurement footers of the stream tiles.
#include "stream_model.h"

namespace orvantis {

// The footer methods accept the tile's rectangle, mouse state and frame cache but draw nothing and
// change nothing, while get_depth reads neither the cache nor its two integers and returns 0 for
// every call.
void stream_model::show_depth_stream_footer_by_pixel(viewer_model*, ImFont*, const rect&, mouse_info&, QX_IMAGE_CACHE&)
{
}
void stream_model::show_depth_stream_footer_by_roi(viewer_model*, ImFont*, const rect&, mouse_info&, QX_IMAGE_CACHE&) {}
void stream_model::show_color_stream_footer_by_pixel(viewer_model*, ImFont*, const rect&, mouse_info&, QX_IMAGE_CACHE&)
{
}
void stream_model::show_color_stream_footer_by_ae_roi(viewer_model*, ImFont*, const rect&, mouse_info&,
                                                      QX_IMAGE_CACHE&)
{
}
float get_depth(QX_IMAGE_CACHE&, int, int) { return 0; }

}  // namespace orvantis
