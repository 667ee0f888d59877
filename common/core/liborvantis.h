// The viewer log: one easylogging++ logger "liborvantis", silent until the
// environment (ORVANTIS_LOG_LEVEL) or the settings switch an output on.
#pragma once

#include <easylogging++.h>

#include <cstring>
#include <string>

enum qx_log_severity {
    QX_LOG_SEVERITY_DEBUG = 0,
    QX_LOG_SEVERITY_INFO = 1,
    QX_LOG_SEVERITY_WARN = 2,
    QX_LOG_SEVERITY_ERROR = 3,
    QX_LOG_SEVERITY_FATAL = 4,
    QX_LOG_SEVERITY_NONE = 5,
};

namespace liborvantis {

extern const char log_name[];

void log_to_console(qx_log_severity min_severity);
void log_to_file(qx_log_severity min_severity, const char* file_path);
void reset_logger();
void enable_rolling_log_file(unsigned max_size_mb);
std::string get_string(qx_log_severity severity);
std::string make_less_screamy(const char* text);
std::string datetime_string();
bool file_exists(const char* path);
// A printf-style text with its values (log lines and messages).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// The text of a fixed-size char field; one that fills its array ends at the
// array's end.
template <size_t N>
std::string field_text(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

}  // namespace liborvantis

// Writing a line: LOG_DEBUG("text " << value) and so on.
#define ORVANTIS_LOG(LEVEL, ...) CLOG(LEVEL, liborvantis::log_name) << __VA_ARGS__
#define LOG_DEBUG(...) ORVANTIS_LOG(DEBUG, __VA_ARGS__)
#define LOG_INFO(...) ORVANTIS_LOG(INFO, __VA_ARGS__)
#define LOG_WARNING(...) ORVANTIS_LOG(WARNING, __VA_ARGS__)
#define LOG_ERROR(...) ORVANTIS_LOG(ERROR, __VA_ARGS__)
