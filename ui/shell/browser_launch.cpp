// Browser start for the event log's links: `which` run to its end, the
// browser started and left running, reaped later without blocking.
#include "browser_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "liborvantis.h"

extern char** environ;

namespace orvantis {

namespace {

constexpr const char* kWhich = "which";
constexpr const char* kBrowser = "x-www-browser";
constexpr const char* kNullDevice = "/dev/null";

// Browsers started and not reaped yet.
std::mutex browsers_mutex;
std::vector<pid_t> browsers;

// Waits for `pid` to end (retrying on signals); its wait status, or -1.
int wait_for(pid_t pid) {
    int status = 0;
    pid_t r = -1;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? status : -1;
}

// Whether "which x-www-browser" ends with status 0; its output is dropped.
bool browser_installed() {
    std::string program = kWhich;
    std::string name = kBrowser;
    char* argv[] = {program.data(), name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, kWhich, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        LOG_DEBUG("Starting " << kWhich << " failed: " << rc);
        return false;
    }
    const int status = wait_for(pid);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool start_browser(const std::string& address) {
    if (!browser_installed()) return false;
    std::string program = kBrowser;
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, kBrowser, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        LOG_DEBUG("Starting " << kBrowser << " failed: " << rc);
        return false;
    }
    std::lock_guard<std::mutex> lock(browsers_mutex);
    browsers.push_back(pid);
    return true;
}

int reap_started_browsers() {
    std::lock_guard<std::mutex> lock(browsers_mutex);
    for (auto it = browsers.begin(); it != browsers.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno != EINTR)) {
            it = browsers.erase(it);
        } else {
            ++it;
        }
    }
    return static_cast<int>(browsers.size());
}

}  // namespace orvantis
