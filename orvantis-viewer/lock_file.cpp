// The single-instance lock: a whole-file write lock on a hidden file in the
// user's home folder, taken without waiting and held through the open
// descriptor until the process ends. The file is never removed: a file left
// behind by a crashed viewer has no lock holder and is simply taken over.
#include "lock_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr mode_t kLockFileMode = 0644;
constexpr const char* kHiddenPrefix = "/.";
constexpr const char* kSuffix = ".pid";

std::string home_folder() {
    if (const char* home = std::getenv("HOME")) return home;
    if (const passwd* entry = ::getpwuid(::getuid())) {
        if (entry->pw_dir != nullptr) return entry->pw_dir;
    }
    return {};
}

// The process id in decimal followed by one NUL byte, from the start of the
// emptied file.
bool write_pid(int fd) {
    if (::ftruncate(fd, 0) != 0) return false;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld", static_cast<long>(::getpid()));
    const size_t total = static_cast<size_t>(length) + 1;  // with the terminating NUL
    return ::pwrite(fd, text, total, 0) == static_cast<ssize_t>(total);
}

}  // namespace

std::string lock_file_path(const char* program_name) { return home_folder() + kHiddenPrefix + program_name + kSuffix; }

instance_lock take_instance_lock(const std::string& path, int& fd) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
    if (fd < 0) return instance_lock::unavailable;

    struct flock whole_file {};
    whole_file.l_type = F_WRLCK;
    whole_file.l_whence = SEEK_SET;
    whole_file.l_start = 0;
    whole_file.l_len = 0;
    if (::fcntl(fd, F_SETLK, &whole_file) != 0) {
        const bool held = errno == EACCES || errno == EAGAIN;
        ::close(fd);
        fd = -1;
        return held ? instance_lock::held_elsewhere : instance_lock::unavailable;
    }
    // A failed write leaves the lock held: the lock, not the contents, keeps
    // a second viewer out.
    write_pid(fd);
    return instance_lock::taken;
}
