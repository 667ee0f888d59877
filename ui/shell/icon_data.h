// The window icon: a 128x128 RGBA PNG, embedded into the library at build
// time from ui/res/orvantis-icon.png.
#pragma once

namespace orvantis {

extern const unsigned char icon_data[];
extern const unsigned icon_data_size;

}  // namespace orvantis
