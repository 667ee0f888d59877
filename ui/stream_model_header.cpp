// The header bars of the stream tiles.
#include "stream_model.h"

namespace orvantis {

void stream_model::show_stream_header(ImFont*, const rect&, viewer_model&) {}
void stream_model::show_registration_stream_header(ImFont*, const rect&, viewer_model&) {}
void draw_rect(const rect&, int) {}

}  // namespace orvantis
