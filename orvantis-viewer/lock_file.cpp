// Placeholder bodies: the single-instance lock is being written.
#include "lock_file.h"

std::string lock_file_path(const char*) { return {}; }
instance_lock take_instance_lock(const std::string&, int& fd)
{
    fd = -1;
    return instance_lock::unavailable;
}
