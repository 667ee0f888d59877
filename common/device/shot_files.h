// The files of an image-sequence recording: shot names, the derived names
// made from them, and the post-processing thread that runs once the last
// shot was taken.
#pragma once

#include <string>

namespace orvantis {

// Local time "%Y%m%d_%H%M%S", "_", and the milliseconds 0..999 in plain
// decimal: the time stamp every shot file of one frame carries.
std::string shot_time_stamp();

// folder + prefix + stamp + "_" + index + extension (extension with its dot).
std::string shot_file_name(const std::string& folder, const std::string& prefix, const std::string& stamp, int index,
                           const std::string& extension);

}  // namespace orvantis

// Replaces every match of `pattern` (an ECMAScript regular expression) by
// `replacement` in the file-name part of `path`, the text after its last
// "/" or "\"; the folder part stays as it is.
void rename_file_name(std::string& path, const std::string& pattern, const std::string& replacement);

// The post-processing thread body; arg is the OrvantisDevice. Ends the
// image sequence.
void* images_post_processing(void* arg);
