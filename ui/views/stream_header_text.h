// The texts of the stream tiles' header bars: the label of a 2D tile (the
// stream's name followed by its frame size, frame rate and latency when
// known) and the label of a registration tile.
#pragma once

#include <string>

namespace orvantis {

// The name of a 2D tile's stream: "Depth", "Color", "Left IR", "Right IR",
// "Unkown" for any other type.
const char* stream_header_name(int stream_type);

// The 2D header's label: the name, then " | " + W + "x" + H when the packed
// size (width << 12 | height) is not 0, " | fps: " + the rate with two
// decimals when it exceeds 0.01, " | Latency: " + ms + " ms" when above 0.
std::string stream_header_label(int stream_type, int packed_size, float fps, int latency_ms);

// The registration header's label: "Depth Map To Color stream",
// "Color Map To Depth stream", or "Unkown stream".
std::string registration_header_label(int stream_type);

}  // namespace orvantis
