// The resolution line of a stream's section.
#include "subdevice_model.h"

namespace orvantis {

bool subdevice_model::draw_stream_selection() { return false; }

}  // namespace orvantis
