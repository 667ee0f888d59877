// Snapshots of a stream tile's frame.
#include "stream_model.h"

namespace orvantis {

bool stream_model::snapshot_frame(const char*, viewer_model&, QX_IMAGE_CACHE&) const { return false; }

}  // namespace orvantis
