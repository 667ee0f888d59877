// The settings store: text values under dotted keys, loaded from and saved
// to one JSON file, and the defaults set at every start.
#include "config_file.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <locale>
#include <nlohmann/json.hpp>
#include <sstream>

#include "os.h"

namespace orvantis {

namespace {

// Keeps settings as text in two maps, stored values and defaults; a lookup tries the stored values
// first, then the defaults, then the caller's fallback. Each change to the stored values rewrites
// the whole file through save() and replace_file(), while defaults stay in memory. One recursive
// mutex per store guards both maps, which lets public methods call each other with the lock held.
// prepare_config_file() fills the defaults of the shared store and needs a current GL context for
// the ones gl_rule() decides.
constexpr const char* kFileName = "orvantis-config.json";
constexpr const char* kTempSuffix = ".tmp";
constexpr int kJsonIndent = 2;
constexpr mode_t kFileMode = 0666;  // narrowed by the umask
// A choice that lasts only for the session.
constexpr const char* kNeverWritten = "viewer_model.continue_with_ui_not_aligned";

// The GL rule's answers.
constexpr int kOversampleCapable = 2;
constexpr int kOversampleOther = 1;

// Defaults that are numbers.
constexpr int kDefaultLogSeverity = 2;  // warnings and above
constexpr int kDefaultRecordCompression = 2;
constexpr int kDefaultRecordSaveMode = 1;
constexpr int kDefaultMsaaSamples = 2;

// The leading decimal integer of the text, read with the classic locale.
bool read_leading_int(const std::string& text, int& value) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    // "12abc" gives 12; "abc" or a number too large for int fails, and callers then ignore value.
    return static_cast<bool>(in >> value);
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool begins_with_any(const std::string& s, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return starts_with(s, p); });
}

// Writes all of `text` to `fd`; false on any failed write.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so each round goes on from the bytes already done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file at `path` with `text`: written beside it first, then
// renamed over it, so a failed or interrupted write leaves the old file.
void replace_file(const std::string& path, const std::string& text) {
    // The same folder means the same file system, which rename needs to swap the file in one step.
    const std::string temp = path + kTempSuffix;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd < 0) return;
    const bool written = write_all(fd, text);
    // Closed even after a failed write; the result counts because some write errors show up only
    // here.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

std::string gl_string(GLenum name) {
    const GLubyte* text = glGetString(name);
    // glGetString answers null without a current context, and a std::string must not be built from
    // null.
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace

config_value::operator bool() const {
    int value = 0;
    return read_leading_int(*this, value) && value != 0;
}

config_value::operator int() const {
    int value = 0;
    return read_leading_int(*this, value) ? value : 0;
}

config_file::config_file() = default;

config_file::config_file(std::string filename) : m_filename(std::move(filename)) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::ifstream in(m_filename, std::ios::binary);
    // A missing file is no error: the store starts empty and keeps its path, so the first set
    // creates the file.
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        // The whole text is parsed before any value is taken, so a syntax error leaves m_values
        // empty.
        const nlohmann::json doc = nlohmann::json::parse(text);
        if (!doc.is_object()) return;
        for (const auto& [key, value] : doc.items()) {
            // Loading ends at the first value that is not a string, in key order:
            // {"a":"1","b":2,"c":"3"} loads only a.
            if (!value.is_string()) return;
            m_values[key] = value.get<std::string>();
        }
    } catch (const std::exception&) {
        // A broken file loads what came before the fault; the defaults apply.
    }
}

config_file& config_file::instance() {
    // The folder and name are joined without a separator, so the folder text must bring its own
    // ending.
    static config_file store(get_folder_path(app_data) + kFileName);
    return store;
}

bool config_file::contains(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_values.count(key) != 0;
}

config_value config_file::get(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto it = m_values.find(key); it != m_values.end()) return it->second;
    if (auto it = m_defaults.find(key); it != m_defaults.end()) return it->second;
    // An unknown key gives an empty text, which converts to false and 0.
    return {};
}

config_value config_file::get(const std::string& key, const std::string& fallback) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto it = m_values.find(key); it != m_values.end()) return it->second;
    // Locks the mutex a second time on this thread, which works only because it is recursive. A
    // registered default wins over the caller's fallback.
    return get_default(key, fallback);
}

std::string config_file::get_default(const std::string& key, const std::string& fallback) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto it = m_defaults.find(key); it != m_defaults.end()) return it->second;
    return fallback;
}

void config_file::set(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_values[key] = value;
    // Saved under the lock, so file writes follow the order of the changes. If the write fails,
    // the new value still holds in memory.
    save(m_filename);
}

template <>
void config_file::set<bool>(const std::string& key, bool value) {
    set(key, std::string(value ? "1" : "0"));
}

template <>
void config_file::set<int>(const std::string& key, int value) {
    set(key, std::to_string(value));
}

void config_file::set_default(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_defaults[key] = value;
}

template <>
void config_file::set_default<bool>(const std::string& key, bool value) {
    // Stored as digits because the bool conversion reads an integer: the text "true" would read
    // back as false.
    set_default(key, std::string(value ? "1" : "0"));
}

template <>
void config_file::set_default<int>(const std::string& key, int value) {
    set_default(key, std::to_string(value));
}

void config_file::save(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A default-constructed store has no path and so lives in memory only.
    if (path.empty()) return;
    std::string text;
    try {
        nlohmann::json doc = nlohmann::json::object();
        for (const auto& [key, value] : m_values) {
            // The session-only key stays readable through get() but is left out of the file.
            if (key != kNeverWritten) doc[key] = value;
        }
        text = doc.dump(kJsonIndent);
    } catch (const std::exception&) {
        return;  // a value that is no valid UTF-8: the file stays as it was
    }
    replace_file(path, text);
}

void config_file::save() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    save(m_filename);
}

void config_file::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The defaults survive a reset, so lookups fall back to them at once.
    m_values.clear();
    save(m_filename);
}

config_file& config_file::operator=(const config_file& other) {
    if (this == &other) return *this;
    // Takes both mutexes without deadlock even when two threads assign a pair of stores to each
    // other.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_values = other.m_values;
    m_defaults = other.m_defaults;
    // m_filename is not copied: the new values go to this store's own file.
    save(m_filename);
    return *this;
}

bool config_file::operator==(const config_file& other) const {
    if (this == &other) return true;
    std::scoped_lock lock(m_mutex, other.m_mutex);
    // Defaults and paths play no part, so two stores with different files can be equal.
    return m_values == other.m_values;
}

gl_defaults gl_rule(const std::string& vendor, const std::string& version) {
    const bool capable = begins_with_any(lower(vendor), {"intel", "ati", "nvidia"});
    const bool old = begins_with_any(lower(version), {"1.1", "1.2"});
    // Vendor "Intel" with version "4.6" gives {2, true, true}; with "1.2.0" it gives {1, false,
    // false}.
    if (capable && !old) return {kOversampleCapable, true, true};
    return {kOversampleOther, false, false};
}

void prepare_config_file() {
    config_file& config = config_file::instance();
    const std::string documents = get_folder_path(user_documents);
    const gl_defaults gl = gl_rule(gl_string(GL_VENDOR), gl_string(GL_VERSION));

    // Defaults never hide a stored value, so setting them at each start leaves the user's saved
    // choices in force.
    config.set_default("window.is_fullscreen", false);
    config.set_default("window.saved_pos", false);
    config.set_default("window.saved_size", false);
    config.set_default("viewer_model.log_filename", documents + "liborvantis.log");
    config.set_default("viewer_model.log_to_console", true);
    config.set_default("viewer_model.log_to_file", false);
    config.set_default("viewer_model.log_severity", kDefaultLogSeverity);
    config.set_default("record.compression", kDefaultRecordCompression);
    config.set_default("record.default_path", documents);
    config.set_default("record.file_save_mode", kDefaultRecordSaveMode);
    config.set_default("performance.show_fps", false);
    config.set_default("performance.vsync", true);
    config.set_default("viewer_model.auto_show_device", false);
    config.set_default("other.check_plan_for_quality", true);
    config.set_default("other.only_ir_for_quality", false);
    // This and the two glsl defaults below come from the same gl_rule answer and so change
    // together.
    config.set_default("performance.font_oversample", gl.font_oversample);
    config.set_default("performance.msaa", false);
    config.set_default("performance.msaa_samples", kDefaultMsaaSamples);
    config.set_default("performance.glsl_for_processing", gl.glsl_for_processing);
    config.set_default("performance.glsl_for_rendering", gl.glsl_for_rendering);
}

}  // namespace orvantis
