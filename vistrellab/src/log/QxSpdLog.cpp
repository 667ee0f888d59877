// The SDK log wrapper over spdlog: one asynchronous logger bound to a
// single-worker thread pool, a distributing sink holding the outputs, the
// stored line pattern and the two level tables.
#include "log/QxSpdLog.h"

#include "log/QxTcpLogSink.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/fmt_helper.h>
#include <spdlog/details/os.h>
#include <spdlog/details/registry.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/udp_sink.h>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Level table used when setting an output's level: 7 and 9 switch the output
// off, 8 means debug; any other value that is not a key means info.
const std::map<int, spdlog::level::level_enum> level_map = {
    {1, spdlog::level::trace}, {2, spdlog::level::debug}, {3, spdlog::level::info},
    {4, spdlog::level::warn},  {5, spdlog::level::err},   {6, spdlog::level::critical},
    {7, spdlog::level::off},   {8, spdlog::level::debug}, {9, spdlog::level::off},
};

// Level table used when printing, indexed by SDK level minus one.
constexpr spdlog::level::level_enum kPrintLevels[6] = {
    spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
    spdlog::level::warn,  spdlog::level::err,   spdlog::level::critical,
};

constexpr std::size_t kPatternCapacity = 1024;

// The pattern every output uses; rewritten only by QxSpdLogSetGlobalLogPattern.
char logPattern[kPatternCapacity] = "(%Y-%m-%d %T:%f) [%10t] [%^%10l%$] %v";

constexpr const char* kLoggerName = "orvantis_logger";
constexpr std::size_t kQueueSize = 8192;
constexpr std::size_t kWorkerThreads = 1;

// Marks a message queued by QxSpdLogPrintRaw; the line formatter writes such
// a message without the pattern. Compared by address only.
constexpr char kRawMarker[] = "qx-raw";

spdlog::level::level_enum setLevelOf(int level) {
    auto it = level_map.find(level);
    return it == level_map.end() ? spdlog::level::info : it->second;
}

spdlog::level::level_enum printLevelOf(int level) {
    const unsigned index = static_cast<unsigned>(level) - 1u;
    return index < 6u ? kPrintLevels[index] : spdlog::level::info;
}

// Formats lines with the stored pattern, except raw messages, which are
// written bare with the end of line.
class QxLineFormatter final : public spdlog::formatter {
public:
    explicit QxLineFormatter(std::string pattern)
        : m_pattern(std::move(pattern)), m_inner(m_pattern, spdlog::pattern_time_type::local) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        if (msg.source.filename == kRawMarker) {
            spdlog::details::fmt_helper::append_string_view(msg.payload, dest);
            spdlog::details::fmt_helper::append_string_view(spdlog::details::os::default_eol, dest);
            return;
        }
        m_inner.format(msg, dest);
    }

    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<QxLineFormatter>(m_pattern); }

private:
    std::string m_pattern;
    spdlog::pattern_formatter m_inner;
};

// The distributing sink. Unlike spdlog's, a failing output does not keep the
// message from the outputs after it in the list; the first failure is passed
// on to the logger's error handling once all outputs had their turn.
class QxDistSink final : public spdlog::sinks::dist_sink_mt {
public:
    // Runs f on the list of outputs under the sink's own lock.
    template <typename F>
    auto withOutputs(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(sinks_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::exception_ptr firstError;
        for (auto& output : sinks_) {
            if (!output->should_log(msg.level)) continue;
            try {
                output->log(msg);
            } catch (...) {
                if (!firstError) firstError = std::current_exception();
            }
        }
        if (firstError) std::rethrow_exception(firstError);
    }

    void flush_() override {
        std::exception_ptr firstError;
        for (auto& output : sinks_) {
            try {
                output->flush();
            } catch (...) {
                if (!firstError) firstError = std::current_exception();
            }
        }
        if (firstError) std::rethrow_exception(firstError);
    }
};

using QxConsoleSink = spdlog::sinks::ansicolor_stdout_sink_mt;
using SinkList = std::vector<spdlog::sink_ptr>;

// A log server reached by datagrams; the host must be a dotted IPv4 address.
class QxUdpSink final : public spdlog::sinks::udp_sink_mt {
public:
    QxUdpSink(const std::string& host, uint16_t port)
        : spdlog::sinks::udp_sink_mt(spdlog::sinks::udp_sink_config(checkedHost(host), port)),
          m_host(host),
          m_port(port) {}
    bool is(const std::string& host, uint16_t port) const { return m_port == port && m_host == host; }

private:
    static std::string checkedHost(const std::string& host) {
        in_addr addr{};
        if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) {
            spdlog::throw_spdlog_ex("udp log server: not a numeric IPv4 address: " + host);
        }
        return host;
    }

    std::string m_host;
    uint16_t m_port;
};

// Serialises pattern setting, level setting and adding and removing outputs.
std::mutex g_wrapperMutex;
// The distributing sink of the current logger (guarded by g_wrapperMutex).
std::shared_ptr<QxDistSink> g_dist;

// The lowest level any output of the current logger lets through. Printing
// reads it before formatting and drops a record below it; it is rewritten
// under the wrapper lock after every change of the outputs or their levels.
// Until the first start-up every record goes to spdlog's own logger.
std::atomic<int> g_lowestLevel{spdlog::level::trace};
// The logger whose outputs g_lowestLevel describes. A default logger put in
// its place from outside (a host program's, a test's) decides by its own
// levels, so records are then formatted as before.
std::atomic<const spdlog::logger*> g_sdkLogger{nullptr};

// The time source of the TCP outputs' reconnect rounds; null is the steady clock.
std::atomic<QxSpdLogClock> g_clock{nullptr};

std::chrono::steady_clock::time_point logClockNow() {
    QxSpdLogClock clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

// Recomputes g_lowestLevel from the outputs of the current logger. Caller
// holds the wrapper lock.
void refreshLowestLevelLocked() {
    int lowest = spdlog::level::trace;
    if (g_dist) {
        lowest = g_dist->withOutputs([](SinkList& list) {
            int least = spdlog::level::off;
            for (auto& o : list) least = std::min(least, static_cast<int>(o->level()));
            return least;
        });
    }
    g_lowestLevel.store(lowest, std::memory_order_release);
}

// Applies the stored pattern to every registered logger. Caller holds the
// wrapper lock (or is the start-up, which holds it too).
void applyStoredPatternLocked() { spdlog::set_formatter(std::make_unique<QxLineFormatter>(logPattern)); }

void storePatternLocked(const char* pattern) {
    if (pattern == logPattern) return;
    std::size_t len = ::strnlen(pattern, kPatternCapacity - 1);
    std::memmove(logPattern, pattern, len);
    logPattern[len] = '\0';
}

// File outputs are known by the path text their sink was opened with.
bool isFileOutput(spdlog::sinks::sink* output, const std::string& path) {
    if (auto* r = dynamic_cast<spdlog::sinks::rotating_file_sink_mt*>(output)) return r->filename() == path;
    if (auto* b = dynamic_cast<spdlog::sinks::basic_file_sink_mt*>(output)) return b->filename() == path;
    return false;
}

template <typename Kind>
bool isServerOutput(const spdlog::sinks::sink* output, const std::string& host, uint16_t port) {
    auto* s = dynamic_cast<const Kind*>(output);
    return s != nullptr && s->is(host, port);
}

// Adds an output made by make() unless an output matching isSame is in the
// list already. Returns 0 added, -1 not added.
template <typename Same, typename Make>
int addOutput(Same isSame, Make make) {
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    if (!g_dist) return -1;
    bool present = g_dist->withOutputs([&](SinkList& list) {
        for (auto& o : list) {
            if (isSame(o.get())) return true;
        }
        return false;
    });
    if (present) return -1;
    spdlog::sink_ptr output;
    try {
        output = make();
        output->set_formatter(std::make_unique<QxLineFormatter>(logPattern));
    } catch (const spdlog::spdlog_ex&) {
        return -1;
    }
    g_dist->withOutputs([&](SinkList& list) { list.push_back(output); });
    refreshLowestLevelLocked();
    return 0;
}

// Removes the first output matching isSame. Returns 0 removed, -1 none.
template <typename Same>
int removeOutput(Same isSame) {
    spdlog::sink_ptr removed;  // released after the locks, closing the output
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    if (!g_dist) return -1;
    g_dist->withOutputs([&](SinkList& list) {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (isSame(it->get())) {
                removed = std::move(*it);
                list.erase(it);
                return;
            }
        }
    });
    refreshLowestLevelLocked();
    return removed ? 0 : -1;
}

// Sets the level on every output matching which.
template <typename Which>
void setOutputLevel(Which which, int level) {
    const auto spdLevel = setLevelOf(level);
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    if (!g_dist) return;
    g_dist->withOutputs([&](SinkList& list) {
        for (auto& o : list) {
            if (which(o.get())) o->set_level(spdLevel);
        }
    });
    refreshLowestLevelLocked();
}

int formatAndQueue(int level, bool raw, const char* format, va_list args) {
    if (format == nullptr) return -1;
    // A record no output lets through is not formatted at all.
    if (static_cast<int>(printLevelOf(level)) < g_lowestLevel.load(std::memory_order_acquire) &&
        spdlog::default_logger_raw() == g_sdkLogger.load(std::memory_order_acquire)) {
        return 0;
    }
    va_list probe;
    va_copy(probe, args);
    const int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (n < 0) return n;

    char stackBuffer[256];
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    if (n > 255) {
        heapBuffer = std::make_unique<char[]>(static_cast<std::size_t>(n) + 1);
        buffer = heapBuffer.get();
    }
    std::vsnprintf(buffer, static_cast<std::size_t>(n) + 1, format, args);
    const std::size_t len = ::strnlen(buffer, static_cast<std::size_t>(n));

    spdlog::source_loc where{};
    if (raw) where = spdlog::source_loc{kRawMarker, 0, nullptr};
    // A counted reference, so that a concurrent start-up replacing the default
    // logger cannot free it under this call. A logger replaced meanwhile may
    // have lost its pool; the line then goes to the logger that replaced it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
        if (!logger) break;
        try {
            logger->log(where, printLevelOf(level), spdlog::string_view_t(buffer, len));
            break;
        } catch (const spdlog::spdlog_ex&) {
        }
    }
    return n;
}

}  // namespace

int QxSpdLogAttachOutput(const std::shared_ptr<spdlog::sinks::sink>& output) {
    if (!output) return -1;
    return addOutput([&](spdlog::sinks::sink* o) { return o == output.get(); }, [&] { return output; });
}

int QxSpdLogDetachOutput(const std::shared_ptr<spdlog::sinks::sink>& output) {
    if (!output) return -1;
    return removeOutput([&](spdlog::sinks::sink* o) { return o == output.get(); });
}

void QxSpdLogInit() {
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    try {
        auto pool = std::make_shared<spdlog::details::thread_pool>(kQueueSize, kWorkerThreads);
        auto dist = std::make_shared<QxDistSink>();
        auto logger = std::make_shared<spdlog::async_logger>(kLoggerName, dist, pool,
                                                             spdlog::async_overflow_policy::overrun_oldest);
        dist->add_sink(std::make_shared<QxConsoleSink>(spdlog::color_mode::automatic));
        spdlog::set_default_logger(logger);
        g_sdkLogger.store(logger.get(), std::memory_order_release);
        // The pool of an earlier start is replaced only now, once printers
        // already reach the new logger; its worker finishes what was queued.
        spdlog::details::registry::instance().set_tp(std::move(pool));
        g_dist = std::move(dist);
        refreshLowestLevelLocked();
        spdlog::set_level(spdlog::level::trace);
        applyStoredPatternLocked();
    } catch (const spdlog::spdlog_ex&) {
        // Whatever logger is left decides by its own levels.
        g_lowestLevel.store(spdlog::level::trace, std::memory_order_release);
        try {
            applyStoredPatternLocked();
        } catch (const spdlog::spdlog_ex&) {
        }
        if (auto fallback = spdlog::default_logger()) {
            fallback->log(spdlog::source_loc{}, spdlog::level::err,
                          spdlog::string_view_t("QxSpdLog initialization failed\n"));
        }
    }
}

void QxSpdLogDeinit() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
}

int QxSpdLogPrint(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = formatAndQueue(level, false, format, args);
    va_end(args);
    return n;
}

int QxSpdLogPrintRaw(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = formatAndQueue(level, true, format, args);
    va_end(args);
    return n;
}

int QxSpdLogSetGlobalLogPattern(const char* pattern) {
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    if (pattern != nullptr) storePatternLocked(pattern);
    applyStoredPatternLocked();
    return 0;
}

void QxSpdLogClearGlobalLogPattern() {
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    spdlog::set_formatter(std::make_unique<QxLineFormatter>("%v"));
}

void QxSpdLogSetLogLevel(int level) {
    setOutputLevel([](const spdlog::sinks::sink*) { return true; }, level);
}

void QxSpdLogSetStdLogLevel(int level) {
    setOutputLevel([](const spdlog::sinks::sink* o) { return dynamic_cast<const QxConsoleSink*>(o) != nullptr; },
                   level);
}

int QxSpdLogAddFileSink(const char* path, unsigned maxSize, unsigned maxFiles) {
    if (path == nullptr) return -1;
    const std::string p(path);
    return addOutput([&](spdlog::sinks::sink* o) { return isFileOutput(o, p); },
                     [&]() -> spdlog::sink_ptr {
                         if (maxSize != 0 && maxFiles != 0) {
                             return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(p, maxSize, maxFiles, false);
                         }
                         return std::make_shared<spdlog::sinks::basic_file_sink_mt>(p, false);
                     });
}

int QxSpdLogAddFileSink(const char* path) { return QxSpdLogAddFileSink(path, 0, 0); }

int QxSpdLogRemoveFileSink(const char* path) {
    if (path == nullptr) return -1;
    const std::string p(path);
    return removeOutput([&](spdlog::sinks::sink* o) { return isFileOutput(o, p); });
}

void QxSpdLogSetFileSinkLogLevel(const char* path, int level) {
    if (path == nullptr) return;
    const std::string p(path);
    setOutputLevel([&](spdlog::sinks::sink* o) { return isFileOutput(o, p); }, level);
}

int QxSpdLogAddUdpSink(const char* host, uint16_t port) {
    if (host == nullptr) return -1;
    const std::string h(host);
    return addOutput([&](const spdlog::sinks::sink* o) { return isServerOutput<QxUdpSink>(o, h, port); },
                     [&]() -> spdlog::sink_ptr { return std::make_shared<QxUdpSink>(h, port); });
}

int QxSpdLogRemoveUdpSink(const char* host, uint16_t port) {
    if (host == nullptr) return -1;
    const std::string h(host);
    return removeOutput([&](const spdlog::sinks::sink* o) { return isServerOutput<QxUdpSink>(o, h, port); });
}

void QxSpdLogSetUdpSinkLogLevel(const char* host, uint16_t port, int level) {
    if (host == nullptr) return;
    const std::string h(host);
    setOutputLevel([&](const spdlog::sinks::sink* o) { return isServerOutput<QxUdpSink>(o, h, port); }, level);
}

int QxSpdLogAddTcpSink(const char* host, uint16_t port) {
    if (host == nullptr) return -1;
    const std::string h(host);
    return addOutput(
        [&](const spdlog::sinks::sink* o) { return isServerOutput<orvantis::QxTcpLogSink>(o, h, port); },
        [&]() -> spdlog::sink_ptr { return std::make_shared<orvantis::QxTcpLogSink>(h, port, logClockNow); });
}

int QxSpdLogRemoveTcpSink(const char* host, uint16_t port) {
    if (host == nullptr) return -1;
    const std::string h(host);
    return removeOutput(
        [&](const spdlog::sinks::sink* o) { return isServerOutput<orvantis::QxTcpLogSink>(o, h, port); });
}

void QxSpdLogSetTcpSinkLogLevel(const char* host, uint16_t port, int level) {
    if (host == nullptr) return;
    const std::string h(host);
    setOutputLevel([&](const spdlog::sinks::sink* o) { return isServerOutput<orvantis::QxTcpLogSink>(o, h, port); },
                   level);
}

void QxSpdLogSetClock(QxSpdLogClock clock) { g_clock.store(clock, std::memory_order_release); }
