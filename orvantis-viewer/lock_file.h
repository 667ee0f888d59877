// One viewer per user: a lock file in the home folder holding the running
// viewer's process id under a whole-file write lock.
#pragma once

#include <string>

// "<home>/.orvantis-viewer.pid": HOME, else the password database's home
// folder, else the empty text.
std::string lock_file_path(const char* program_name);

enum class instance_lock { taken, held_elsewhere, unavailable };

// Opens the file and takes the lock without waiting; when taken, the file
// holds the process id and a NUL, and `fd` stays open for the process's life.
instance_lock take_instance_lock(const std::string& path, int& fd);
