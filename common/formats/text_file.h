// Whole-file reads and saves that never leave a half-written file behind.
#pragma once

#include <string>

namespace orvantis {

// The whole file as bytes; empty when it cannot be opened or read.
std::string read_text_file(const std::string& path);

enum class save_result {
    saved,
    cannot_create,  // no file could be created in the target's folder
    write_failed,   // a write, the close or the rename failed
};

// Writes `bytes` to a temporary file in the target's folder, checks every
// write and the close, then renames it over `path`. On failure the temporary
// is removed and an existing file at `path` is left as it was.
save_result save_file_atomically(const std::string& path, const std::string& bytes);

}  // namespace orvantis
