// The viewer log: where the lines of the logger "liborvantis" go, from which
// severity on, in which format. Each switch rebuilds the whole configuration
// from both severities, so switching one output never disturbs the other.
#include "liborvantis.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

// Defines the library's global storage, so it may stand in only one source file of the program.
INITIALIZE_EASYLOGGINGPP

namespace liborvantis {

// A named array with external linkage, because logger_type takes its address as a template
// argument and a string literal can't be one.
const char log_name[] = "liborvantis";

namespace {

// The environment variable that switches file output on from start-up.
constexpr const char* kLogLevelVariable = "ORVANTIS_LOG_LEVEL";
constexpr const char* kLineFormat = " %datetime{%d/%M %H:%m:%s,%g} %level [%thread] (%fbase:%line) %msg";
constexpr const char* kLogFileSuffix = ".log";
constexpr const char* kRolledFileSuffix = ".old";
constexpr const char* kDateTimeFormat = "%Y-%m-%d-%H_%M_%S";

// The easylogging++ level each severity from DEBUG to FATAL enables.
constexpr el::Level kLevels[] = {el::Level::Debug, el::Level::Info, el::Level::Warning, el::Level::Error,
                                 el::Level::Fatal};

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, which a plain char above 127 can have, hence
    // the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The severity ORVANTIS_LOG_LEVEL names (case-insensitive), or false.
bool severity_from_environment(qx_log_severity& severity) {
    const char* value = std::getenv(kLogLevelVariable);
    if (value == nullptr) return false;
    const std::string wanted = lower(value);
    // The names come from get_string, so "warn" and "WARN" both match "Warn". NONE is part of the
    // range: the variable can also keep file output off.
    for (int s = QX_LOG_SEVERITY_DEBUG; s <= QX_LOG_SEVERITY_NONE; ++s) {
        if (wanted == lower(get_string(static_cast<qx_log_severity>(s)))) {
            severity = static_cast<qx_log_severity>(s);
            return true;
        }
    }
    // An unknown name counts like an unset variable, and the caller's own severity stays in force.
    return false;
}

// On a roll-over the current file becomes "<file>.old", replacing an older one.
void rolloutHandler(const char* file_name, std::size_t) {
    const std::string old_name = std::string(file_name) + kRolledFileSuffix;
    if (file_exists(old_name.c_str())) std::remove(old_name.c_str());
    std::rename(file_name, old_name.c_str());
}

}  // namespace

// The one configuration of the viewer's logger.
template <const char* NAME>
class logger_type {
public:
    // The default file name is fixed here, from the time the program started. A severity in the
    // environment opens file output at once; otherwise both outputs are switched off explicitly,
    // since the library's defaults would write.
    logger_type()
        : console_severity(QX_LOG_SEVERITY_NONE),
          file_severity(QX_LOG_SEVERITY_NONE),
          log_file_name(datetime_string() + kLogFileSuffix),
          logger_id(NAME) {
        qx_log_severity named = QX_LOG_SEVERITY_NONE;
        if (severity_from_environment(named)) {
            file_severity = named;
            open();
            return;
        }
        el::Configurations silent;
        silent.setToDefault();
        silent.setGlobally(el::ConfigurationType::ToFile, "false");
        silent.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
        apply([&](el::Logger* logger) { el::Loggers::reconfigureLogger(logger, silent); });
    }

    void to_console(qx_log_severity severity) {
        console_severity = severity;
        open();
    }

    // The environment beats the argument: with the variable set to "error", a call asking for
    // DEBUG still writes only ERROR and FATAL to the file. A null file_name keeps the name used so
    // far.
    void to_file(qx_log_severity severity, const char* file_name) {
        qx_log_severity named = QX_LOG_SEVERITY_NONE;
        file_severity = severity_from_environment(named) ? named : severity;
        if (file_name != nullptr) log_file_name = file_name;
        open();
    }

    void reset() {
        console_severity = QX_LOG_SEVERITY_NONE;
        file_severity = QX_LOG_SEVERITY_NONE;
        open();
        // Comes after open, which rebuilds the configuration from the library's defaults; 0 means
        // no size limit.
        set_globally(el::ConfigurationType::MaxLogFileSize, "0");
    }

    // For example, 10 gives 10 << 20 = 10,485,760, halved to 5,242,880 bytes. Values up to 4095
    // fit the 32-bit shift. The callback is installed before the limit is set, so the first
    // roll-over already finds it.
    void roll_at(unsigned max_size_mb) {
        // Half of the given MiB, computed in 32 bits as the setting always was.
        const uint32_t bytes = (static_cast<uint32_t>(max_size_mb) << 20) >> 1;
        el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
        el::Helpers::installPreRollOutCallback(rolloutHandler);
        set_globally(el::ConfigurationType::MaxLogFileSize, std::to_string(bytes));
    }

private:
    static void enable_from(el::Configurations& conf, qx_log_severity from, el::ConfigurationType type) {
        // The library switches each level on separately, so a minimum severity has to be spread
        // over the levels above it: WARN (2) enables Warning, Error and Fatal, while NONE (5)
        // skips the loop and enables nothing.
        for (int s = from; s < QX_LOG_SEVERITY_NONE; ++s) conf.set(kLevels[s], type, "true");
    }

    // Both outputs go off for all levels first, then the wanted levels come back on one by one.
    // Without that first step the defaults would leave the lower levels writing.
    void open() {
        el::Configurations conf;
        conf.setToDefault();
        conf.setGlobally(el::ConfigurationType::ToFile, "false");
        conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
        // A threshold of 1 flushes after each line, so the last lines reach the file even if the
        // process dies.
        conf.setGlobally(el::ConfigurationType::LogFlushThreshold, "1");
        conf.setGlobally(el::ConfigurationType::Format, kLineFormat);
        enable_from(conf, console_severity, el::ConfigurationType::ToStandardOutput);
        if (file_severity != QX_LOG_SEVERITY_NONE) {
            conf.setGlobally(el::ConfigurationType::Filename, log_file_name);
            enable_from(conf, file_severity, el::ConfigurationType::ToFile);
        }
        apply([&](el::Logger* logger) { el::Loggers::reconfigureLogger(logger, conf); });
    }

    // Changes one setting and keeps the others, unlike open, which replaces the whole
    // configuration.
    void set_globally(el::ConfigurationType type, const std::string& value) {
        apply([&](el::Logger* logger) {
            logger->configurations()->set(el::Level::Global, type, value);
            logger->reconfigure();
        });
    }

    // Runs a change of the logger's configuration under the logger's own
    // lock, which every line being written holds: easylogging++ resets the
    // logger's per-level counters before it takes that lock, so a change
    // made without it races with the writers (a crash seen in practice).
    template <typename Change>
    void apply(Change change) {
        // getLogger registers the logger if it doesn't exist yet, so the first call, from the
        // constructor, also creates it.
        el::Logger* logger = el::Loggers::getLogger(logger_id);
        if (logger == nullptr) return;
        // The library takes this lock again while it reconfigures; its mutex is recursive, so the
        // same thread passes.
        el::base::threading::ScopedLock held(logger->lock());
        change(logger);
    }

    qx_log_severity console_severity;
    qx_log_severity file_severity;
    std::string log_file_name;
    std::string logger_id;
};

// Built during static initialisation, after the easylogging++ storage above.
static logger_type<log_name> logger;

void log_to_console(qx_log_severity min_severity) { logger.to_console(min_severity); }

void log_to_file(qx_log_severity min_severity, const char* file_path) { logger.to_file(min_severity, file_path); }

void reset_logger() { logger.reset(); }

void enable_rolling_log_file(unsigned max_size_mb) { logger.roll_at(max_size_mb); }

// The texts are function-local statics, built on first use. That matters because the logger's
// constructor can get here during static initialisation.
std::string get_string(qx_log_severity severity) {
    switch (severity) {
    case QX_LOG_SEVERITY_DEBUG: {
        static const std::string text = make_less_screamy("DEBUG");
        return text;
    }
    case QX_LOG_SEVERITY_INFO: {
        static const std::string text = make_less_screamy("INFO");
        return text;
    }
    case QX_LOG_SEVERITY_WARN: {
        static const std::string text = make_less_screamy("WARN");
        return text;
    }
    case QX_LOG_SEVERITY_ERROR: {
        static const std::string text = make_less_screamy("ERROR");
        return text;
    }
    case QX_LOG_SEVERITY_FATAL: {
        static const std::string text = make_less_screamy("FATAL");
        return text;
    }
    case QX_LOG_SEVERITY_NONE: {
        static const std::string text = make_less_screamy("NONE");
        return text;
    }
    }
    // Reached only by a value outside the enumeration.
    return "UNKNOWN";
}

// Keeps the first letter of each word as given, lowers the rest and turns underscores into spaces:
// "LOG_LEVEL" becomes "Log Level". A lower-case first letter isn't raised.
std::string make_less_screamy(const char* text) {
    std::string result;
    bool word_start = true;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '_') {
            result.push_back(' ');
            word_start = true;
        } else if (word_start) {
            result.push_back(*p);
            word_start = false;
        } else {
            result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
        }
    }
    return result;
}

// Local time, such as "2024-01-31-08_05_09": 19 characters and a terminator, which fit the 32-byte
// buffer. If the conversion fails the result is empty, and the default log file is then named just
// ".log".
std::string datetime_string() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {};
    char text[32] = {};
    if (std::strftime(text, sizeof text, kDateTimeFormat, &local) == 0) return {};
    return text;
}

// Tests by opening for reading, so a file that exists but can't be read counts as absent.
bool file_exists(const char* path) { return std::ifstream(path).is_open(); }

// Formats twice: the first pass only measures, the second writes. "n=%d" with 7 measures 3, grows
// the string to 4 for the terminator and trims it back to 3. A formatting error (negative length)
// gives an empty string.
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    // A pass uses up its va_list, so the measuring pass works on a copy and `args` stays fresh for
    // the writing pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), pattern, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

}  // namespace liborvantis
