// OS helpers: zenity dialogs started with an argument vector, well-known
// folders, time-stamped names, monitor geometry and the UI scale, and small
// string and path functions.
#include "os.h"

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

// Handed to posix_spawnp so that the started programs inherit this process's environment.
extern char** environ;

namespace orvantis {

namespace {

// zenity's exit statuses: a choice was made, the user cancelled.
constexpr int kZenityChosen = 0;
constexpr int kZenityCancelled = 1;
constexpr const char* kZenity = "zenity";
constexpr const char* kXdgOpen = "xdg-open";

// Pixel density (pixels per square millimetre) whose square root is this
// many times the scale factor.
constexpr float kDensityRootPerScale = 5.0f;

constexpr long long kMsPerSecond = 1000;
// Eight date digits, an underscore and six time digits. It has to follow the format string:
// strftime leaves the buffer's contents unspecified when the text does not fit.
constexpr std::size_t kTimestampLength = 15;  // "%Y%m%d_%H%M%S"
constexpr std::size_t kGetpwBufferSize = 16384;
constexpr std::size_t kTruncateParts = 3;  // keep a third at each end

// The last dialog's answer: valid until the next dialog (UI thread only).
std::string g_dialog_result;
// Rewritten by each dialog that is run, so it describes the latest one only; a cancelled dialog
// counts as available.
std::atomic<bool> g_dialog_unavailable{false};

// How one run of zenity ended.
struct dialog_run {
    bool started = false;
    int exit_status = -1;  // -1 when it did not exit normally
    std::string output;
};

// Starts zenity with `args` (after the program name), its standard output on
// a pipe and its standard error on /dev/null, and waits for its end.
dialog_run run_zenity(const std::vector<std::string>& args) {
    dialog_run run;
    int out[2];
    // With O_CLOEXEC neither original pipe end survives the exec in the child; the copy that dup2
    // makes on standard output does not carry the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;

    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.emplace_back(kZenity);
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer to the strings in `words`, so they are collected only after that vector
    // is complete, and it must stay unchanged until the spawn. No shell is involved: an argument
    // with spaces or quotes arrives as it is.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, kZenity, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawnp returns the error number itself. On failure the run goes back with `started`
    // false, and both pipe ends are closed by then.
    if (rc != 0) {
        ::close(out[0]);
        return run;
    }
    run.started = true;

    char buf[4096];
    // Reads until end of file, which arrives only when no write end is left open; that is why the
    // parent closed its own copy above. Reading comes before waitpid because a child blocked on a
    // full pipe would never exit.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            run.output.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(out[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child ended by a signal keeps the exit status -1, which show_dialog() treats as no answer.
    if (waited == pid && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    return run;
}

// The first line of zenity's answer without surrounding white space.
std::string first_line_trimmed(const std::string& text) {
    // Without a line feed, find() returns npos and substr() takes the whole text.
    const std::string line = text.substr(0, text.find('\n'));
    const char* space = " \t\r\n";
    const auto begin = line.find_first_not_of(space);
    if (begin == std::string::npos) return {};
    const auto end = line.find_last_not_of(space);
    return line.substr(begin, end - begin + 1);
}

// Runs the dialog; the chosen path, or null.
const char* show_dialog(const std::vector<std::string>& args) {
    const dialog_run run = run_zenity(args);
    const bool answered = run.started && (run.exit_status == kZenityChosen || run.exit_status == kZenityCancelled);
    // Cancelling is an answer too, so it clears the flag; a failed start, a signal or another exit
    // status sets it. Callers tell the two kinds of null result apart by this.
    g_dialog_unavailable = !answered;
    if (!answered || run.exit_status != kZenityChosen) return nullptr;
    // The returned pointer refers to this global string, so the next successful choice overwrites
    // what earlier callers were given. A null result leaves the pointer unused.
    g_dialog_result = first_line_trimmed(run.output);
    if (g_dialog_result.empty()) return nullptr;
    return g_dialog_result.c_str();
}

// The texts of a filter list: NUL-terminated texts ended by an empty one.
std::vector<std::string> read_filter_list(const char* filters) {
    std::vector<std::string> texts;
    if (filters == nullptr) return texts;
    // Steps over each text and its NUL. The literal "PNG\0*.png\0" yields "PNG" and "*.png", and
    // the NUL that the compiler adds is the empty text that ends the list; a list without it would
    // be read past its end.
    for (const char* p = filters; *p != '\0'; p += std::strlen(p) + 1) texts.emplace_back(p);
    return texts;
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME")) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(kGetpwBufferSize);
    // getpwuid_r also returns 0 when the user has no entry, so `found` needs its own check. The
    // entry's strings live in `buf`; the return copies the folder into a std::string before that
    // buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string format_local_time(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[kTimestampLength + 1];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

float overlap_area(const rect& a, const rect& b) {
    const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    // Each side is clamped before multiplying: for rectangles apart in both directions, two
    // negative sides such as -10 and -10 would otherwise count as an overlap of 100.
    return std::max(w, 0.0f) * std::max(h, 0.0f);
}

}  // namespace

const char* file_dialog_open(file_dialog_mode mode, const char* filters, const char* default_path,
                             const char* default_name) {
    std::vector<std::string> args{"--file-selection"};
    if (mode == open_file) {
        args.emplace_back("--title=Open File");
    } else if (mode == save_file) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
        args.emplace_back("--title=Save File");
    } else {
        // No dialog is run for another mode, so file_dialog_unavailable() still reports on the
        // previous one.
        return nullptr;
    }

    const bool has_folder = default_path != nullptr && *default_path != '\0';
    const bool has_name = default_name != nullptr && *default_name != '\0';
    if (has_folder && has_name) {
        args.push_back(std::string("--filename=") + default_path + "/" + default_name);
    } else if (has_folder) {
        args.push_back(std::string("--filename=") + default_path);
    } else if (has_name) {
        args.push_back(std::string("--filename=") + default_name);
    }

    const std::vector<std::string> filter = read_filter_list(filters);
    // The filter is passed only when the list holds exactly a name and a pattern, joined in
    // zenity's form, for example "PNG | *.png". A list of any other length is ignored.
    if (filter.size() == 2) args.push_back("--file-filter=" + filter[0] + " | " + filter[1]);

    return show_dialog(args);
}

const char* folder_dialog_open(const char* default_path) {
    std::vector<std::string> args{"--file-selection", "--directory", "--title=Select Folder"};
    if (default_path != nullptr && *default_path != '\0') {
        std::string path = default_path;
        if (!ends_with(path, "/")) path += "/";
        args.push_back("--filename=" + path);
    }
    return show_dialog(args);
}

bool file_dialog_unavailable() { return g_dialog_unavailable; }

std::string get_folder_path(special_folder f) {
    switch (f) {
    case user_desktop:
        return home_folder() + "/Desktop/";
    case user_documents:
        return home_folder() + "/Documents/";
    case user_pictures:
        return home_folder() + "/Pictures/";
    case user_videos:
        return home_folder() + "/Videos/";
    case temp_folder:
        if (const char* tmp = std::getenv("TMPDIR")) return tmp;
        return "/tmp/";
    case app_data:
        return home_folder() + "/.";
    }
    // The enumerators all return inside the switch, so only a value cast from outside the enum
    // gets here.
    throw std::invalid_argument("Value of f (" + std::to_string(static_cast<int>(f)) + ") is not supported");
}

std::string get_timestamped_file_name() {
    return format_local_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::string get_timestamped_file_name_high_precision() {
    using namespace std::chrono;
    // Seconds and milliseconds come from one reading; with two, a second boundary between them
    // could pair the old second with the new milliseconds.
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % kMsPerSecond;
    const auto secs = system_clock::to_time_t(time_point_cast<seconds>(now));
    return format_local_time(secs) + "_" + std::to_string(ms);
}

std::string get_file_name(const std::string& path) {
    // Both slash kinds count as separators. A path ending in one gives an empty name.
    const auto pos = path.find_last_of("/\\");
    if (pos == std::string::npos) return path;
    return path.substr(pos + 1);
}

// Returns 1 for a folder, -1 for anything else that exists and 0 when stat fails. stat follows
// symbolic links, so a link to a folder gives 1.
int isFileOrDir(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : -1;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    // The length test comes first: with a longer suffix the unsigned subtraction would wrap round
    // and compare() would throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Pads but never shortens: "7" to length 3 with '0' gives "007" at the front and "700" at the end.
std::string padString(const std::string& s, std::size_t length, char fill, bool at_end) {
    if (s.size() >= length) return s;
    const std::string padding(length - s.size(), fill);
    return at_end ? s + padding : padding + s;
}

rect get_monitor_rect(GLFWmonitor* monitor) {
    int x = 0, y = 0;
    glfwGetMonitorPos(monitor, &x, &y);
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    rect r;
    r.x = static_cast<float>(x);
    r.y = static_cast<float>(y);
    if (mode != nullptr) {
        r.w = static_cast<float>(mode->width);
        r.h = static_cast<float>(mode->height);
    }
    return r;
}

rect get_window_rect(GLFWwindow* window) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    return rect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

int scale_factor_for(const rect& window, const std::vector<monitor_geometry>& monitors) {
    if (monitors.empty()) return 1;
    std::size_t chosen = 0;
    float best = 0.0f;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const float area = overlap_area(window, monitors[i].area);
        // The comparison includes equality, so of equal overlaps the later monitor wins, and a
        // window that touches none gets the last one in the list.
        if (area >= best) {
            best = area;
            chosen = i;
        }
    }
    const monitor_geometry& m = monitors[chosen];
    // A size of zero means the physical dimensions are unknown; the density below would divide by
    // it.
    if (m.width_mm == 0 || m.height_mm == 0) return 1;
    // A 3840 x 2160 mode on a 290 x 170 mm panel has about 168 pixels per square millimetre; the
    // root, 12.97, over 5 is 2.59, so the scale is 2. Scale 2 starts at a density of 100.
    const float density = (m.area.w * m.area.h) / (static_cast<float>(m.width_mm) * static_cast<float>(m.height_mm));
    const float v = std::sqrt(density) / kDensityRootPerScale;
    // Written as a negation so that NaN also ends up at 1; converting NaN to int is undefined.
    if (!(v >= 1.0f)) return 1;
    return static_cast<int>(std::floor(v));
}

int pick_scale_factor(GLFWwindow* window) {
    int count = 0;
    GLFWmonitor** list = glfwGetMonitors(&count);
    std::vector<monitor_geometry> monitors;
    for (int i = 0; list != nullptr && i < count; ++i) {
        monitor_geometry m;
        m.area = get_monitor_rect(list[i]);
        glfwGetMonitorPhysicalSize(list[i], &m.width_mm, &m.height_mm);
        monitors.push_back(m);
    }
    return scale_factor_for(get_window_rect(window), monitors);
}

bool is_debug() { return false; }

bool directory_exists(const char* path) {
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool save_to_png(const char* filename, std::size_t width, std::size_t height, std::size_t bytes_per_pixel,
                 const void* pixels, std::size_t stride) {
    std::string png;
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    // The image is encoded into memory first, so a failed encoding neither creates the file nor
    // truncates an existing one. `stride` is the distance in bytes between the starts of two rows.
    if (stbi_write_png_to_func(append, &png, static_cast<int>(width), static_cast<int>(height),
                               static_cast<int>(bytes_per_pixel), pixels, static_cast<int>(stride)) == 0) {
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename, "wb"), std::fclose);
    if (!file) return false;
    return std::fwrite(png.data(), 1, png.size(), file.get()) == png.size();
}

std::string get_os_name() { return "Linux"; }

std::string truncate_string(const std::string& str, std::size_t width) {
    if (str.size() <= width) return str;
    // For width 10 and the 26 letters of the alphabet `keep` is 3, giving "abc...xyz".
    const std::size_t keep = width / kTruncateParts;
    return str.substr(0, keep) + "..." + str.substr(str.size() - keep);
}

std::string url_encode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned, since a negative char would make c >> 4 a negative index.
    // UTF-8 is encoded byte by byte: é becomes %C3%A9. Slashes and colons are encoded as well, so
    // this suits one component of a URL, not a whole address.
    for (const unsigned char c : value) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::vector<std::string> split_string(const std::string& input, char delim) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= input.size()) {
        // Without another delimiter, npos is cut down to the input's size, which makes the rest
        // the last piece and then ends the loop. Empty pieces are skipped: "a,,b" gives "a" and
        // "b".
        const auto end = std::min(input.find(delim, start), input.size());
        if (end > start) pieces.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void open_url(const char* url) {
    std::string program = kXdgOpen;
    std::string address = url != nullptr ? url : "";
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, kXdgOpen, nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("Failed opening URL");
    }
    // Blocks until xdg-open itself ends and collects it, so no zombie process stays behind; an
    // interrupted wait is repeated.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace orvantis
