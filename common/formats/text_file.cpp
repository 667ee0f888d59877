/*
 * Reads go through stdio and report failure as an empty string, the same result an empty file
 * gives. Saves work on a raw descriptor: a uniquely named temporary is created beside the target,
 * given its mode, filled, closed and renamed over it. The temporary shares the target's folder
 * because rename cannot cross file systems.
 */
#include "text_file.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvantis {

namespace {

// Mode of a new file when there is no old one to take it from.
constexpr mode_t kNewFileMode = 0644;

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write is tried again from the same offset; a short one just advances
            // done.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string read_text_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::string text;
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return {};
    return text;
}

save_result save_file_atomically(const std::string& path, const std::string& bytes) {
    if (path.empty() || path.back() == '/') return save_result::cannot_create;
    // For "a/b.txt" this gives "a/.b.txt.XXXXXX".
    std::string temp = folder_of(path) + "/." + name_of(path) + ".XXXXXX";
    // mkostemp replaces the Xs in place, so it needs a writable, null-terminated copy.
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return save_result::cannot_create;
    temp.assign(pattern.data());

    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : kNewFileMode;
    // mkostemp creates the file as 0600, so the mode must be set explicitly; fchmod ignores the
    // umask.
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes);
    // The close comes first in the expression so the descriptor is released even after a failed
    // write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return save_result::write_failed;
    }
    return save_result::saved;
}

}  // namespace orvantis
